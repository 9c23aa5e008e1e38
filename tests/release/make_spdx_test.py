#!/usr/bin/env python3
"""What scripts/lib/make-spdx.py records of the libraries a program uses:
scanners match advisories by the CPE's upstream version and the purl's
Debian version, and a shared library is not in the package that loads it.
Needs a Debian system (dpkg-query, ldconfig).   python3 make_spdx_test.py"""
import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SPEC = importlib.util.spec_from_file_location(
    "make_spdx", os.path.join(HERE, "..", "..", "scripts", "lib", "make-spdx.py"))
make_spdx = importlib.util.module_from_spec(SPEC)
SPEC.loader.exec_module(make_spdx)

BUILD = {"distro": "debian-12"}


def references(component, kind):
    return [r["referenceLocator"] for r in component["package"]["externalRefs"] if r["referenceType"] == kind]


class WindowsCurlTest(unittest.TestCase):
    def test_the_cpe_names_the_upstream_version_and_the_purl_debians(self):
        cases = [("7.88.1-10+deb12u15", "7.88.1", "7.88.1-10%2Bdeb12u15"),
                 ("1:8.14.1-2", "8.14.1", "1%3A8.14.1-2"),
                 ("8.5.0-2ubuntu10.1", "8.5.0", "8.5.0-2ubuntu10.1")]
        for debian_version, upstream, in_purl in cases:
            with self.subTest(version=debian_version), tempfile.TemporaryDirectory() as prefix:
                with open(os.path.join(prefix, "debian-source-version"), "w", encoding="utf-8") as f:
                    f.write(debian_version + "\n")
                curl = make_spdx.curl_component(dict(BUILD, windows_prefix=prefix))
                self.assertEqual(references(curl, "cpe23Type"),
                                 [f"cpe:2.3:a:haxx:curl:{upstream}:*:*:*:*:*:*:*"])
                self.assertEqual(references(curl, "purl"),
                                 [f"pkg:deb/debian/curl@{in_purl}?arch=source&distro=debian-12"])
                self.assertEqual(curl["package"]["versionInfo"], debian_version)


class SharedLibrariesTest(unittest.TestCase):
    def test_what_the_program_loads_is_a_dynamic_link_to_its_package(self):
        with open("/bin/true", "rb") as program:
            deb = {"files": [{"_program": program.read()}]}
        components = make_spdx.shared_components(deb, BUILD)
        self.assertIn("libc6", [c["package"]["name"] for c in components])
        self.assertEqual({c["link"] for c in components}, {"DYNAMIC_LINK"})


if __name__ == "__main__":
    unittest.main()
