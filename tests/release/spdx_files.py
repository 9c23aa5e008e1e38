#!/usr/bin/env python3
"""Lists the files that an SPDX document says a package holds, as
`sha256sum` prints them ("<SHA256>  ./<path>", sorted by path), so that a
test can compare the list with what is really on disk.
    spdx_files.py DOCUMENT PACKAGE_FILE_NAME"""
import json
import sys

document_path, package_file_name = sys.argv[1:]
with open(document_path, encoding="utf-8") as f:
    document = json.load(f)
package = next(p["SPDXID"] for p in document["packages"] if p.get("packageFileName") == package_file_name)
held = {r["relatedSpdxElement"] for r in document["relationships"]
        if r["spdxElementId"] == package and r["relationshipType"] == "CONTAINS"}
for file in sorted((f for f in document["files"] if f["SPDXID"] in held), key=lambda f: f["fileName"]):
    sha256 = next(c["checksumValue"] for c in file["checksums"] if c["algorithm"] == "SHA256")
    print(f"{sha256}  {file['fileName']}")
