#!/usr/bin/env python3
"""Checks SPDX 2.3 JSON documents against the rules SPDX 2.3 sets for a
document, its packages, files, licence expressions, extracted licences and
relationships; prints every fault and fails when there is one.
    check_spdx.py DOCUMENT...
Written from SPDX 2.3's published text (document creation, packages, files,
other licensing information, relationships, and the licence expression
syntax), not from its schema file. The relationship names below are the
format's own, spelled as documents carry them."""
import datetime
import hashlib
import json
import re
import sys

ID = re.compile(r"SPDXRef-[A-Za-z0-9.\-]+")
LICENSE_REF = re.compile(r"(DocumentRef-[A-Za-z0-9.\-]+:)?LicenseRef-[A-Za-z0-9.\-]+")
LICENSE_ID = re.compile(r"[A-Za-z0-9.\-]+\+?")
ACTOR = re.compile(r"(Person|Organization): \S.*")
CREATOR = re.compile(r"(Person|Organization|Tool): \S.*")
# Lengths in hexadecimal digits; MD6 and BLAKE3 have no one length.
CHECKSUM_LENGTHS = {"SHA1": 40, "SHA224": 56, "SHA256": 64, "SHA384": 96, "SHA512": 128, "SHA3-256": 64,
                    "SHA3-384": 96, "SHA3-512": 128, "BLAKE2b-256": 64, "BLAKE2b-384": 96,
                    "BLAKE2b-512": 128, "BLAKE3": None, "MD2": 32, "MD4": 32, "MD5": 32, "MD6": None,
                    "ADLER32": 8}
PURPOSES = {"APPLICATION", "FRAMEWORK", "LIBRARY", "CONTAINER", "OPERATING-SYSTEM", "DEVICE", "FIRMWARE",
            "SOURCE", "ARCHIVE", "FILE", "INSTALL", "OTHER"}
FILE_TYPES = {"SOURCE", "BINARY", "ARCHIVE", "APPLICATION", "AUDIO", "IMAGE", "TEXT", "VIDEO",
              "DOCUMENTATION", "SPDX", "OTHER"}
REFERENCE_CATEGORIES = {"SECURITY", "PACKAGE-MANAGER", "PACKAGE_MANAGER", "PERSISTENT-ID", "OTHER"}
RELATIONSHIPS = set("""DESCRIBES DESCRIBED_BY CONTAINS CONTAINED_BY DEPENDS_ON DEPENDENCY_OF
DEPENDENCY_MANIFEST_OF BUILD_DEPENDENCY_OF DEV_DEPENDENCY_OF OPTIONAL_DEPENDENCY_OF
PROVIDED_DEPENDENCY_OF TEST_DEPENDENCY_OF RUNTIME_DEPENDENCY_OF EXAMPLE_OF GENERATES GENERATED_FROM
ANCESTOR_OF DESCENDANT_OF VARIANT_OF DISTRIBUTION_ARTIFACT PATCH_FOR PATCH_APPLIED COPY_OF FILE_ADDED
FILE_DELETED FILE_MODIFIED EXPANDED_FROM_ARCHIVE DYNAMIC_LINK STATIC_LINK DATA_FILE_OF TEST_CASE_OF
BUILD_TOOL_OF DEV_TOOL_OF TEST_OF TEST_TOOL_OF DOCUMENTATION_OF OPTIONAL_COMPONENT_OF METAFILE_OF
PACKAGE_OF AMENDS PREREQUISITE_FOR HAS_PREREQUISITE REQUIREMENT_DESCRIPTION_FOR SPECIFICATION_FOR
OTHER""".split())


def faults_of(document):
    """Every fault of one parsed document, as sentences."""
    faults = []
    check_creation(document, faults)
    elements = check_ids(document, faults)
    licence_refs = check_extracted_licences(document, faults)
    contained = files_by_package(document)
    for package in document.get("packages", []):
        check_package(package, contained.get(package.get("SPDXID"), []), licence_refs, faults)
    for file in document.get("files", []):
        check_file(file, licence_refs, faults)
    check_relationships(document, elements, faults)
    return faults


def check_creation(document, faults):
    expect(document.get("spdxVersion") == "SPDX-2.3", "spdxVersion is not SPDX-2.3", faults)
    expect(document.get("dataLicense") == "CC0-1.0", "dataLicense is not CC0-1.0", faults)
    expect(document.get("SPDXID") == "SPDXRef-DOCUMENT", "the document's SPDXID is not SPDXRef-DOCUMENT", faults)
    expect(is_text(document.get("name")), "the document has no name", faults)
    namespace = document.get("documentNamespace")
    expect(is_text(namespace) and re.fullmatch(r"[A-Za-z][A-Za-z0-9+.\-]*://[^\s#]+", namespace),
           f"documentNamespace is not an absolute URI without '#': {namespace!r}", faults)
    creation = document.get("creationInfo", {})
    creators = creation.get("creators")
    expect(isinstance(creators, list) and creators and all(is_text(c) and CREATOR.fullmatch(c) for c in creators),
           f"creators must be one or more 'Person: ', 'Organization: ' or 'Tool: ' entries: {creators!r}", faults)
    expect(is_date(creation.get("created")), f"created is not YYYY-MM-DDThh:mm:ssZ: {creation.get('created')!r}",
           faults)


def check_ids(document, faults):
    """The document's elements by SPDXID; each one well formed and unique."""
    elements = {"SPDXRef-DOCUMENT": document}
    for kind in ("packages", "files", "snippets"):
        for element in document.get(kind, []):
            spdx_id = element.get("SPDXID")
            if not (is_text(spdx_id) and ID.fullmatch(spdx_id)):
                faults.append(f"{kind}: SPDXID is not SPDXRef- and letters, digits, '.' or '-': {spdx_id!r}")
            elif spdx_id in elements:
                faults.append(f"SPDXID {spdx_id} is used twice")
            else:
                elements[spdx_id] = element
    return elements


def check_extracted_licences(document, faults):
    refs = set()
    for licence in document.get("hasExtractedLicensingInfos", []):
        licence_id = licence.get("licenseId")
        if not (is_text(licence_id) and re.fullmatch(r"LicenseRef-[A-Za-z0-9.\-]+", licence_id)):
            faults.append(f"an extracted licence's id is not LicenseRef-…: {licence_id!r}")
        expect(is_text(licence.get("extractedText")), f"{licence_id}: no extractedText", faults)
        expect(is_text(licence.get("name")), f"{licence_id}: no name (it is not on the SPDX licence list)", faults)
        refs.add(licence_id)
    return refs


def files_by_package(document):
    contained = {}
    for package in document.get("packages", []):
        contained.setdefault(package.get("SPDXID"), []).extend(package.get("hasFiles", []))
    for relation in document.get("relationships", []):
        if relation.get("relationshipType") == "CONTAINS":
            contained.setdefault(relation.get("spdxElementId"), []).append(relation.get("relatedSpdxElement"))
        elif relation.get("relationshipType") == "CONTAINED_BY":
            contained.setdefault(relation.get("relatedSpdxElement"), []).append(relation.get("spdxElementId"))
    files = {f.get("SPDXID"): f for f in document.get("files", [])}
    return {package: [files[i] for i in dict.fromkeys(ids) if i in files] for package, ids in contained.items()}


def check_package(package, files, licence_refs, faults):
    name = package.get("SPDXID", "a package")
    expect(is_text(package.get("name")), f"{name}: no name", faults)
    location = package.get("downloadLocation")
    expect(location in ("NONE", "NOASSERTION") or (is_text(location) and re.search(r"^\S+://\S+$|^\S+@\S+:\S+$",
                                                                                     location)),
           f"{name}: downloadLocation is not NONE, NOASSERTION or a location: {location!r}", faults)
    for actor in ("supplier", "originator"):
        if actor in package:
            expect(package[actor] == "NOASSERTION" or (is_text(package[actor]) and ACTOR.fullmatch(package[actor])),
                   f"{name}: {actor} is not 'Person: ', 'Organization: ' or NOASSERTION", faults)
    analysed = package.get("filesAnalyzed", True)
    expect(isinstance(analysed, bool), f"{name}: filesAnalyzed is not true or false", faults)
    code = package.get("packageVerificationCode")
    if analysed is False:
        expect(code is None, f"{name}: a verification code, though its files were not analysed", faults)
        expect("licenseInfoFromFiles" not in package,
               f"{name}: licenseInfoFromFiles, though its files were not analysed", faults)
        expect(not files, f"{name}: holds files, though its files were not analysed", faults)
    else:
        check_verification_code(name, code, files, faults)
    check_checksums(name, package.get("checksums", []), faults)
    for field in ("licenseConcluded", "licenseDeclared"):
        if field in package:
            check_licence(f"{name}: {field}", package[field], licence_refs, faults)
    for licence in package.get("licenseInfoFromFiles", []):
        check_licence(f"{name}: licenseInfoFromFiles", licence, licence_refs, faults)
    if "primaryPackagePurpose" in package:
        expect(package["primaryPackagePurpose"] in PURPOSES, f"{name}: unknown primaryPackagePurpose", faults)
    for field in ("releaseDate", "builtDate", "validUntilDate"):
        if field in package:
            expect(is_date(package[field]), f"{name}: {field} is not YYYY-MM-DDThh:mm:ssZ", faults)
    for reference in package.get("externalRefs", []):
        check_external_ref(name, reference, faults)


def check_verification_code(name, code, files, faults):
    if not (isinstance(code, dict) and is_text(code.get("packageVerificationCodeValue"))):
        faults.append(f"{name}: no packageVerificationCode, though its files were analysed")
        return
    excluded = set(code.get("packageVerificationCodeExcludedFiles", []))
    sha1s = sorted(sha1_of(f) or "" for f in files if f.get("fileName") not in excluded)
    computed = hashlib.sha1("".join(sha1s).encode()).hexdigest()
    expect(code["packageVerificationCodeValue"] == computed,
           f"{name}: the verification code is not the one its files' SHA1s give ({computed})", faults)


def check_file(file, licence_refs, faults):
    name = file.get("SPDXID", "a file")
    file_name = file.get("fileName")
    expect(is_text(file_name) and file_name.startswith("./"),
           f"{name}: fileName is not a relative path that starts with ./: {file_name!r}", faults)
    check_checksums(name, file.get("checksums", []), faults)
    expect(sha1_of(file) is not None, f"{name}: no SHA1 checksum", faults)
    for kind in file.get("fileTypes", []):
        expect(kind in FILE_TYPES, f"{name}: unknown file type {kind!r}", faults)
    if "licenseConcluded" in file:
        check_licence(f"{name}: licenseConcluded", file["licenseConcluded"], licence_refs, faults)
    for licence in file.get("licenseInfoInFiles", []):
        check_licence(f"{name}: licenseInfoInFiles", licence, licence_refs, faults)


def check_checksums(name, checksums, faults):
    for checksum in checksums:
        algorithm, value = checksum.get("algorithm"), checksum.get("checksumValue")
        if algorithm not in CHECKSUM_LENGTHS:
            faults.append(f"{name}: unknown checksum algorithm {algorithm!r}")
            continue
        length = CHECKSUM_LENGTHS[algorithm]
        expect(is_text(value) and re.fullmatch(r"[0-9a-f]+", value) and length in (None, len(value)),
               f"{name}: the {algorithm} value is not {length or 'some'} lowercase hexadecimal digits", faults)


def check_external_ref(name, reference, faults):
    category, kind = reference.get("referenceCategory"), reference.get("referenceType")
    locator = reference.get("referenceLocator")
    expect(category in REFERENCE_CATEGORIES, f"{name}: unknown referenceCategory {category!r}", faults)
    expect(is_text(kind) and not re.search(r"\s", kind), f"{name}: referenceType {kind!r}", faults)
    expect(is_text(locator) and not re.search(r"\s", locator),
           f"{name}: referenceLocator is empty or has spaces: {locator!r}", faults)
    if kind == "purl":
        expect(category in ("PACKAGE-MANAGER", "PACKAGE_MANAGER") and str(locator).startswith("pkg:"),
               f"{name}: a purl is a PACKAGE-MANAGER reference that starts with pkg:", faults)
    if kind == "cpe23Type":
        expect(category == "SECURITY" and re.fullmatch(r"cpe:2\.3:[aho](:[^:\s]+){10}", str(locator)),
               f"{name}: a cpe23Type is a SECURITY reference of 13 parts: {locator!r}", faults)


def check_relationships(document, elements, faults):
    describes = False
    for relation in document.get("relationships", []):
        element, kind = relation.get("spdxElementId"), relation.get("relationshipType")
        related = relation.get("relatedSpdxElement")
        expect(kind in RELATIONSHIPS, f"unknown relationshipType {kind!r}", faults)
        expect(is_reference(element, elements), f"{kind}: {element!r} is no element of the document", faults)
        expect(related in ("NONE", "NOASSERTION") or is_reference(related, elements),
               f"{kind}: {related!r} is no element of the document, NONE or NOASSERTION", faults)
        describes |= element == "SPDXRef-DOCUMENT" and kind == "DESCRIBES" and related in elements
    describes |= bool(document.get("documentDescribes"))
    expect(describes, "the document describes no element", faults)


def check_licence(where, expression, licence_refs, faults):
    """The syntax of a licence expression, and that each LicenseRef it uses is
    defined in the document."""
    if expression in ("NONE", "NOASSERTION"):
        return
    tokens = re.findall(r"\(|\)|[^\s()]+", expression) if is_text(expression) else []
    parser = LicenceParser(tokens)
    if not tokens or not parser.parse():
        faults.append(f"{where}: not a licence expression: {expression!r}")
    for ref in parser.refs:
        expect(ref in licence_refs or ref.startswith("DocumentRef-"),
               f"{where}: {ref} is not defined in hasExtractedLicensingInfos", faults)


class LicenceParser:
    """compound := term (("AND" | "OR") term)*; term := "(" compound ")" |
    simple ["WITH" exception]; AND binds tighter than OR, which only matters
    for meaning, not for whether the text is well formed."""

    OPERATORS = {"AND", "OR", "WITH"}

    def __init__(self, tokens):
        self.tokens, self.at, self.refs = tokens, 0, []

    def parse(self):
        return self.compound() and self.at == len(self.tokens)

    def compound(self):
        if not self.term():
            return False
        while self.peek() in ("AND", "OR"):
            self.at += 1
            if not self.term():
                return False
        return True

    def term(self):
        if self.peek() == "(":
            self.at += 1
            return self.compound() and self.take(")")
        if not self.simple():
            return False
        if self.peek() == "WITH":
            self.at += 1
            exception = self.peek()
            if exception is None or exception in self.OPERATORS or not LICENSE_ID.fullmatch(exception):
                return False
            self.at += 1
        return True

    def simple(self):
        token = self.peek()
        if token is None or token in self.OPERATORS or token in "()":
            return False
        if LICENSE_REF.fullmatch(token):
            self.refs.append(token)
        elif not LICENSE_ID.fullmatch(token):
            return False
        self.at += 1
        return True

    def peek(self):
        return self.tokens[self.at] if self.at < len(self.tokens) else None

    def take(self, token):
        if self.peek() != token:
            return False
        self.at += 1
        return True


def sha1_of(file):
    return next((c.get("checksumValue") for c in file.get("checksums", []) if c.get("algorithm") == "SHA1"), None)


def is_reference(element, elements):
    return element in elements or (is_text(element) and re.fullmatch(r"DocumentRef-[A-Za-z0-9.\-]+:" + ID.pattern,
                                                                       element))


def is_text(value):
    return isinstance(value, str) and value.strip() != ""


def is_date(value):
    try:
        return is_text(value) and bool(datetime.datetime.strptime(value, "%Y-%m-%dT%H:%M:%SZ"))
    except ValueError:
        return False


def expect(condition, fault, faults):
    if not condition:
        faults.append(fault)


def main(paths):
    failed = False
    for path in paths:
        with open(path, encoding="utf-8") as f:
            faults = faults_of(json.load(f))
        for fault in faults:
            print(f"{path}: {fault}", file=sys.stderr)
        failed |= bool(faults)
    return 1 if failed or not paths else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
