#!/usr/bin/env python3
"""The SPDX checker finds each fault it is meant to find, and none in a
small document that keeps every rule of SPDX 2.3.   python3 check_spdx_test.py"""
import copy
import hashlib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_spdx import faults_of  # noqa: E402

SHA1 = hashlib.sha1(b"program").hexdigest()
VALID = {
    "spdxVersion": "SPDX-2.3",
    "dataLicense": "CC0-1.0",
    "SPDXID": "SPDXRef-DOCUMENT",
    "name": "example",
    "documentNamespace": "https://example.org/spdxdocs/example-1",
    "creationInfo": {"created": "2026-12-15T09:00:00Z", "creators": ["Tool: example-1.0"]},
    "packages": [
        {"SPDXID": "SPDXRef-Package-app", "name": "app", "downloadLocation": "NOASSERTION",
         "packageVerificationCode": {"packageVerificationCodeValue": hashlib.sha1(SHA1.encode()).hexdigest()},
         "licenseDeclared": "MIT", "supplier": "Organization: Example (a@example.org)",
         "primaryPackagePurpose": "APPLICATION"},
        {"SPDXID": "SPDXRef-Component-lib", "name": "lib", "downloadLocation": "https://example.org/lib/1.0/",
         "filesAnalyzed": False, "licenseDeclared": "GPL-3.0-or-later WITH GCC-exception-3.1",
         "licenseConcluded": "(MIT OR Apache-2.0) AND LicenseRef-parts",
         "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                           "referenceLocator": "pkg:deb/debian/lib@1.0-1?arch=all"},
                          {"referenceCategory": "SECURITY", "referenceType": "cpe23Type",
                           "referenceLocator": "cpe:2.3:a:example:lib:1.0:*:*:*:*:*:*:*"}]},
    ],
    "files": [{"SPDXID": "SPDXRef-File-app", "fileName": "./bin/app", "fileTypes": ["BINARY"],
               "checksums": [{"algorithm": "SHA1", "checksumValue": SHA1}]}],
    "hasExtractedLicensingInfos": [{"licenseId": "LicenseRef-parts", "name": "Parts",
                                    "extractedText": "Each part's licence."}],
    "relationships": [
        {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
         "relatedSpdxElement": "SPDXRef-Package-app"},
        {"spdxElementId": "SPDXRef-Package-app", "relationshipType": "CONTAINS",
         "relatedSpdxElement": "SPDXRef-File-app"},
        {"spdxElementId": "SPDXRef-File-app", "relationshipType": "STATIC_LINK",
         "relatedSpdxElement": "SPDXRef-Component-lib"},
    ],
}


def changed(change):
    document = copy.deepcopy(VALID)
    change(document)
    return document


def package(document, index=0):
    return document["packages"][index]


def setter(container, key, value):
    def change(document):
        container(document)[key] = value
    return change


def remover(container, key):
    return lambda document: container(document).pop(key)


def app(d):
    return package(d, 0)


def lib(d):
    return package(d, 1)


def file(d):
    return d["files"][0]


def relation(index):
    return lambda d: d["relationships"][index]


# Each change, and a phrase of the fault that the checker must report.
FAULTS = [
    (setter(lambda d: d, "spdxVersion", "SPDX-2.2"), "spdxVersion"),
    (setter(lambda d: d, "dataLicense", "MIT"), "dataLicense"),
    (setter(lambda d: d, "documentNamespace", "https://example.org/doc#1"), "documentNamespace"),
    (setter(lambda d: d, "documentNamespace", "example-1"), "documentNamespace"),
    (setter(lambda d: d["creationInfo"], "creators", []), "creators"),
    (setter(lambda d: d["creationInfo"], "creators", ["Robot: x"]), "creators"),
    (setter(lambda d: d["creationInfo"], "created", "2026-12-15 09:00:00"), "created"),
    (setter(lambda d: d["creationInfo"], "created", "2026-02-30T09:00:00Z"), "created"),
    (remover(app, "name"), "no name"),
    (remover(app, "downloadLocation"), "downloadLocation"),
    (setter(app, "SPDXID", "SPDXRef-Package_app"), "SPDXID is not"),
    (setter(lib, "SPDXID", "SPDXRef-Package-app"), "used twice"),
    (setter(app, "supplier", "Example"), "supplier"),
    (remover(app, "packageVerificationCode"), "no packageVerificationCode"),
    (setter(app, "packageVerificationCode", {"packageVerificationCodeValue": "0" * 40}), "verification code is not"),
    (setter(lib, "packageVerificationCode", {"packageVerificationCodeValue": "0" * 40}), "not analysed"),
    (setter(lib, "licenseInfoFromFiles", ["MIT"]), "licenseInfoFromFiles"),
    (setter(relation(1), "spdxElementId", "SPDXRef-Component-lib"), "holds files"),
    (setter(app, "checksums", [{"algorithm": "SHA1", "checksumValue": "ABC"}]), "SHA1 value"),
    (setter(app, "checksums", [{"algorithm": "CRC32", "checksumValue": "00"}]), "unknown checksum"),
    (setter(app, "licenseDeclared", "MIT AND"), "not a licence expression"),
    (setter(app, "licenseDeclared", "(MIT"), "not a licence expression"),
    (setter(app, "licenseDeclared", "MIT WITH"), "not a licence expression"),
    (setter(app, "licenseDeclared", "MIT/X11"), "not a licence expression"),
    (setter(app, "licenseDeclared", "MIT foo"), "not a licence expression"),
    (setter(app, "licenseDeclared", "LicenseRef-missing"), "not defined"),
    (setter(app, "primaryPackagePurpose", "PROGRAM"), "primaryPackagePurpose"),
    (setter(app, "builtDate", "yesterday"), "builtDate"),
    (setter(lib, "externalRefs", [{"referenceCategory": "SECURITY", "referenceType": "purl",
                                   "referenceLocator": "pkg:deb/debian/lib@1"}]), "purl"),
    (setter(lib, "externalRefs", [{"referenceCategory": "SECURITY", "referenceType": "cpe23Type",
                                   "referenceLocator": "cpe:2.3:a:example:lib"}]), "cpe23Type"),
    (setter(lib, "externalRefs", [{"referenceCategory": "PACKAGE", "referenceType": "purl",
                                   "referenceLocator": "pkg:x/y"}]), "referenceCategory"),
    (setter(file, "fileName", "/bin/app"), "fileName"),
    (setter(file, "checksums", [{"algorithm": "SHA256", "checksumValue": "0" * 64}]), "no SHA1"),
    (setter(file, "fileTypes", ["EXECUTABLE"]), "file type"),
    (setter(lambda d: d["hasExtractedLicensingInfos"][0], "licenseId", "Parts"), "LicenseRef-"),
    (remover(lambda d: d["hasExtractedLicensingInfos"][0], "extractedText"), "extractedText"),
    (setter(relation(2), "relationshipType", "LINKS"), "relationshipType"),
    (setter(relation(2), "relatedSpdxElement", "SPDXRef-nowhere"), "no element"),
    (lambda d: d["relationships"].pop(0), "describes no element"),
]


class CheckSpdxTest(unittest.TestCase):
    def test_a_document_that_keeps_every_rule_has_no_fault(self):
        self.assertEqual(faults_of(VALID), [])

    def test_each_fault_is_found(self):
        for number, (change, phrase) in enumerate(FAULTS):
            with self.subTest(number=number, phrase=phrase):
                faults = faults_of(changed(change))
                self.assertTrue(any(phrase in fault for fault in faults), faults)

    def test_licence_expressions_that_are_well_formed(self):
        for expression in ["MIT", "GPL-2.0+", "NOASSERTION", "NONE", "(MIT OR Zlib) AND curl",
                           "GPL-3.0-or-later WITH GCC-exception-3.1 AND (LicenseRef-parts OR MIT)"]:
            with self.subTest(expression=expression):
                self.assertEqual(faults_of(changed(setter(app, "licenseDeclared", expression))), [])


if __name__ == "__main__":
    unittest.main()
