#!/usr/bin/env python3
"""Writes the bill of materials of a release as an SPDX 2.3 JSON document,
with the same bytes for the same build:
    make-spdx.py deb BUILD_DIR DEB OUTPUT
    make-spdx.py windows BUILD_DIR ZIP MSI OUTPUT
Each artifact is a package holding its files (SHA1 and SHA256 of each); its
program links the components below. No version is written here: each is
read from the Debian package that holds what the linker took (the build's
compiler says where each library is), or, for the Windows libcurl, from the
Debian source version its cache was built from; the .deb's shared libraries
are the ones its program names. Dates come from SOURCE_DATE_EPOCH and the
commit from QUORVATH_SOURCE_COMMIT (scripts/lib/reproducible.sh)."""
import glob
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.parse
import zipfile

GCC_RUNTIME_LICENCE = "GPL-3.0-or-later WITH GCC-exception-3.1"
# The licence of what is linked in, by Debian source package. A component
# from a source package not named here stops the build: its licence must be
# looked up by a person and written here first.
LICENCES = {
    "curl": "curl",
    "nlohmann-json3": "MIT",
    "libz-mingw-w64": "Zlib",
    "mingw-w64": "LicenseRef-mingw-w64",
    "gcc-mingw-w64": GCC_RUNTIME_LICENCE,
    "glibc": "LGPL-2.1-or-later",
    "openssl": "Apache-2.0",
}
GCC_SOURCE = re.compile(r"gcc-\d+")
# The mingw-w64 runtime is many small parts under many licences; Debian's
# copyright file names each part's, and is the licence text given.
MINGW_LICENCE_NAME = "mingw-w64 runtime and winpthreads: each part's licence, as Debian lists them"

JSON_HEADER = "/usr/include/nlohmann/json.hpp"
GCC_RUNTIME = ("GCC runtime (libstdc++, libgcc)", ["libstdc++.a", "libgcc.a", "libgcc_eh.a"])
# What each artifact's program holds besides its own code, by the files the
# compiler takes it from (a name it looks up, or a header's path).
STATIC_COMPONENTS = {
    "deb": [GCC_RUNTIME, ("nlohmann-json", [JSON_HEADER])],
    "windows": [
        GCC_RUNTIME,
        ("MinGW-w64 runtime", ["crt2.o", "libmingw32.a", "libmingwex.a", "libmsvcrt.a"]),
        ("winpthreads", ["libwinpthread.a"]),
        ("zlib", ["libz.a"]),
        ("nlohmann-json", [JSON_HEADER]),
    ],
}
CURL_CPE_VENDOR = "haxx"  # the name under which advisories list curl
PROGRAM_MAGIC = (b"\x7fELF", b"MZ")  # how the program is told from the other files


def main(argv):
    kind, build_dir, *artifacts, output = argv[1:]
    build = read_build(build_dir)
    if kind == "deb":
        packages = [artifact_package("deb", artifacts[0], deb_files(artifacts[0]),
                                     "The Debian package for amd64.", build)]
        components = static_components("deb", build) + shared_components(packages[0], build)
    else:
        zip_path, msi_path = artifacts
        packages = [
            artifact_package("zip", zip_path, zip_files(zip_path), "The zip for 64-bit Windows.", build),
            artifact_package("msi", msi_path, msi_files(msi_path),
                             "The per-user installer for 64-bit Windows.", build),
        ]
        components = static_components("windows", build) + [curl_component(build)]
    name = os.path.basename(output).removesuffix(".spdx.json")
    document = spdx_document(name, build, packages, components)
    with open(output, "w", encoding="utf-8") as out:
        out.write(json.dumps(document, indent=2, ensure_ascii=False) + "\n")


# --- What the build was ---------------------------------------------------

def read_build(build_dir):
    compiler_files = glob.glob(os.path.join(build_dir, "CMakeFiles", "*", "CMakeCXXCompiler.cmake"))
    if len(compiler_files) != 1:
        fail(f"{build_dir} is not one configured build")
    cache = read(os.path.join(build_dir, "CMakeCache.txt"))
    windows_prefix = re.search(r"^QUORVATH_WINDOWS_PREFIX:[A-Z]+=(.*)$", cache, re.M)
    return {
        "version": setting(cache, r"^CMAKE_PROJECT_VERSION:[A-Z]+=(.*)$", "CMAKE_PROJECT_VERSION"),
        "contact": maintainer(),
        "compiler": setting(read(compiler_files[0]), r'^set\(CMAKE_CXX_COMPILER "([^"]*)"\)$',
                            "CMAKE_CXX_COMPILER"),
        "windows_prefix": windows_prefix.group(1) if windows_prefix else None,
        "created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))),
        "commit": os.environ.get("QUORVATH_SOURCE_COMMIT", ""),
        "distro": debian_release(),
    }


def maintainer():
    """Who makes the packages: the Debian package's maintainer, for every artifact."""
    control = read(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                                "debian", "control"))
    return re.search(r"^Maintainer: (.*)$", control, re.M).group(1)


def setting(text, pattern, name):
    """The value PATTERN's group finds in a line of the build's TEXT."""
    found = re.search(pattern, text, re.M)
    if not found:
        fail(f"no {name} in the build")
    return found.group(1)


def debian_release():
    """The purl's distro qualifier: debian-12 (testing has only a code name)."""
    fields = {key: value.strip('"') for key, value in
              (line.split("=", 1) for line in read("/etc/os-release").splitlines() if "=" in line)}
    return f"{fields.get('ID', 'debian')}-{fields.get('VERSION_ID') or fields.get('VERSION_CODENAME', 'unknown')}"


# --- The artifacts and their files ------------------------------------------

def artifact_package(key, path, files, comment, build):
    data = read_bytes(path)
    package = {
        "SPDXID": f"SPDXRef-Package-{key}",
        "name": "quorvath",
        "versionInfo": build["version"],
        "packageFileName": os.path.basename(path),
        "supplier": "Organization: " + as_spdx_actor(build["contact"]),
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": True,
        "packageVerificationCode": {"packageVerificationCodeValue": verification_code(files)},
        "checksums": checksums(data),
        "sourceInfo": source_info(build["commit"]),
        "licenseDeclared": "MIT",
        "primaryPackagePurpose": "APPLICATION",
        "builtDate": build["created"],
        "comment": comment,
    }
    files = [{"SPDXID": f"SPDXRef-File-{key}-{slug(entry['fileName'])}", **entry} for entry in files]
    return {"package": package, "files": files}


def as_spdx_actor(contact):
    found = re.fullmatch(r"(.*?)\s*<([^>]*)>", contact)
    return f"{found.group(1)} ({found.group(2)})" if found else contact


def source_info(commit):
    if not commit:
        return "Built from a source tree outside git: the commit is not known."
    if commit.endswith("-dirty"):
        return f"Built from commit {commit.removesuffix('-dirty')} with changes that were not committed."
    return f"Built from commit {commit}."


def deb_files(path):
    tar_bytes = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], check=True,
                               stdout=subprocess.PIPE).stdout
    with tarfile.open(fileobj=io.BytesIO(tar_bytes)) as tar:
        members = [m for m in tar.getmembers() if m.isfile()]
        return sorted((file_entry("./" + m.name.removeprefix("./"), tar.extractfile(m).read())
                       for m in members), key=lambda f: f["fileName"])


def zip_files(path):
    with zipfile.ZipFile(path) as archive:
        return sorted((file_entry("./" + info.filename, archive.read(info))
                       for info in archive.infolist() if not info.is_dir()), key=lambda f: f["fileName"])


def msi_files(path):
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["msiextract", "-C", folder, path], check=True, stdout=subprocess.DEVNULL)
        found = []
        for root, _, names in os.walk(folder):
            for name in names:
                full = os.path.join(root, name)
                found.append(file_entry("./" + os.path.relpath(full, folder), read_bytes(full)))
        return sorted(found, key=lambda f: f["fileName"])


def file_entry(name, data):
    # "_program" (the program's bytes) is for this script only: it is not written.
    is_program = data.startswith(PROGRAM_MAGIC)
    return {"fileName": name, "checksums": checksums(data), "fileTypes": file_types(data),
            "_program": data if is_program else None}


def file_types(data):
    if data.startswith(PROGRAM_MAGIC):
        return ["BINARY", "APPLICATION"]
    if data.startswith(b"\x1f\x8b"):
        return ["ARCHIVE", "DOCUMENTATION"]
    return ["TEXT", "DOCUMENTATION"]


def checksums(data):
    return [{"algorithm": "SHA1", "checksumValue": hashlib.sha1(data).hexdigest()},
            {"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}]


def verification_code(files):
    sha1s = sorted(next(c["checksumValue"] for c in f["checksums"] if c["algorithm"] == "SHA1")
                   for f in files)
    return hashlib.sha1("".join(sha1s).encode()).hexdigest()


# --- The components ---------------------------------------------------------

def static_components(kind, build):
    return [debian_component(name, [owning_package(locate(build["compiler"], f)) for f in probes],
                             "STATIC_LINK", build)
            for name, probes in STATIC_COMPONENTS[kind]]


def shared_components(deb_package, build):
    program = next(f for f in deb_package["files"] if f["_program"])
    with tempfile.NamedTemporaryFile() as binary:
        binary.write(program["_program"])
        binary.flush()
        dynamic = subprocess.run(["readelf", "-d", binary.name], check=True, text=True,
                                 stdout=subprocess.PIPE).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    packages = dict.fromkeys(owning_package(shared_library_path(soname)) for soname in needed)
    return [debian_component(package.split(":")[0], [package], "DYNAMIC_LINK", build,
                             "Not in the package: the system's copy is loaded at run time. This is the "
                             "version the program was built against.")
            for package in sorted(packages)]


def shared_library_path(soname):
    # Not on a user's PATH on Debian.
    ldconfig = shutil.which("ldconfig") or "/sbin/ldconfig"
    listing = subprocess.run([ldconfig, "-p"], check=True, text=True, stdout=subprocess.PIPE).stdout
    for line in listing.splitlines():
        found = re.fullmatch(r"\s*(\S+) \(([^)]*)\) => (\S+)", line)
        if found and found.group(1) == soname and "x86-64" in found.group(2):
            return found.group(3)
    fail(f"the system has no {soname}")


def locate(compiler, probe):
    if probe.startswith("/"):
        return probe
    path = subprocess.run([compiler, f"-print-file-name={probe}"], check=True, text=True,
                          stdout=subprocess.PIPE).stdout.strip()
    if not os.path.isabs(path):
        fail(f"{compiler} does not find {probe}")
    return os.path.normpath(path)


def owning_package(path):
    for candidate in (path, os.path.realpath(path)):
        found = subprocess.run(["dpkg-query", "-S", candidate], text=True, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
        if found.returncode == 0:
            owners = found.stdout.splitlines()[0].rsplit(": ", 1)[0].split(", ")
            if len(owners) != 1:
                fail(f"{path} belongs to more than one package: {owners}")
            return owners[0]
    fail(f"no Debian package holds {path}")


def debian_component(name, packages, link, build, comment=None):
    fields = [installed(p) for p in dict.fromkeys(packages)]
    versions = {f["Version"] for f in fields}
    sources = {(f["source:Package"], f["source:Version"]) for f in fields}
    if len(versions) != 1 or len(sources) != 1:
        fail(f"{name} comes from packages of different versions: {fields}")
    (source, source_version), = sources
    component = {
        "SPDXID": "SPDXRef-Component-" + slug(name),
        "name": name,
        "versionInfo": versions.pop(),
        "downloadLocation": debian_source_url(source, source_version),
        "filesAnalyzed": False,
        "sourceInfo": f"Debian packages {', '.join(f['Package'] + ' ' + f['Version'] for f in fields)}"
                      f" (source package {source} {source_version}).",
        "licenseConcluded": licence_of(source),
        "licenseDeclared": licence_of(source),
        "externalRefs": [purl(f["Package"], f["Version"], f["Architecture"], build) for f in fields],
        "primaryPackagePurpose": "LIBRARY",
    }
    if comment:
        component["comment"] = comment
    return {"package": component, "link": link, "debian_packages": [f["Package"] for f in fields]}


def curl_component(build):
    prefix = build["windows_prefix"]
    if not prefix:
        fail("the Windows build names no libcurl (QUORVATH_WINDOWS_PREFIX)")
    version = read(os.path.join(prefix, "debian-source-version")).strip()
    upstream = re.sub(r"^\d+:", "", version).rsplit("-", 1)[0]
    component = {
        "SPDXID": "SPDXRef-Component-curl",
        "name": "curl",
        "versionInfo": version,
        "downloadLocation": debian_source_url("curl", version),
        "filesAnalyzed": False,
        "sourceInfo": f"libcurl, built by scripts/build-windows.sh as a static library (Schannel, HTTP "
                      f"only) from Debian's curl source package {version}.",
        "licenseConcluded": licence_of("curl"),
        "licenseDeclared": licence_of("curl"),
        "externalRefs": [
            purl("curl", version, "source", build),
            {"referenceCategory": "SECURITY", "referenceType": "cpe23Type",
             "referenceLocator": f"cpe:2.3:a:{CURL_CPE_VENDOR}:curl:{upstream}:*:*:*:*:*:*:*"},
        ],
        "primaryPackagePurpose": "LIBRARY",
    }
    return {"package": component, "link": "STATIC_LINK", "debian_packages": []}


def installed(package):
    names = ["Package", "Version", "Architecture", "source:Package", "source:Version"]
    shown = subprocess.run(["dpkg-query", "-W", "-f=" + "\t".join("${" + n + "}" for n in names), package],
                           check=True, text=True, stdout=subprocess.PIPE).stdout
    return dict(zip(names, shown.split("\t")))


def licence_of(source):
    if GCC_SOURCE.fullmatch(source):
        return GCC_RUNTIME_LICENCE
    if source not in LICENCES:
        fail(f"no licence is known for Debian source package {source}: add it to LICENCES")
    return LICENCES[source]


def debian_source_url(source, version):
    return f"https://snapshot.debian.org/package/{source}/{urllib.parse.quote(version, safe='+.~')}/"


def purl(name, version, arch, build):
    locator = f"pkg:deb/debian/{name}@{urllib.parse.quote(version, safe='.~')}?arch={arch}&distro={build['distro']}"
    return {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": locator}


# --- The document -----------------------------------------------------------

def spdx_document(name, build, packages, components):
    files = [f for p in packages for f in p["files"]]
    relationships = [relation("SPDXRef-DOCUMENT", "DESCRIBES", p["package"]["SPDXID"]) for p in packages]
    for p in packages:
        relationships += [relation(p["package"]["SPDXID"], "CONTAINS", f["SPDXID"]) for f in p["files"]]
        program = [f for f in p["files"] if f["_program"]]
        if len(program) != 1:
            fail(f"{p['package']['packageFileName']} holds {len(program)} programs, not one")
        relationships += [relation(program[0]["SPDXID"], c["link"], c["package"]["SPDXID"]) for c in components]
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        "documentNamespace": "",
        "creationInfo": {
            "created": build["created"],
            "creators": ["Organization: " + as_spdx_actor(build["contact"]),
                         f"Tool: quorvath-make-spdx-{build['version']}"],
        },
        "packages": [p["package"] for p in packages] + [c["package"] for c in components],
        "files": [{k: v for k, v in f.items() if k != "_program"} for f in files],
        "relationships": relationships,
    }
    if any("LicenseRef-mingw-w64" in c["package"]["licenseDeclared"] for c in components):
        document["hasExtractedLicensingInfos"] = [mingw_licence(components)]
    # The namespace names this content: another content never shares it, and
    # the same content always gets it.
    digest = hashlib.sha256(json.dumps(document, sort_keys=True).encode()).hexdigest()
    domain = re.search(r"@([^>]+)>", build["contact"]).group(1)
    document["documentNamespace"] = f"https://{domain}/spdxdocs/{name}-{digest}"
    return document


def mingw_licence(components):
    package = next(c["debian_packages"][0] for c in components
                   if c["package"]["licenseDeclared"] == "LicenseRef-mingw-w64")
    return {"licenseId": "LicenseRef-mingw-w64", "name": MINGW_LICENCE_NAME,
            "extractedText": read(f"/usr/share/doc/{package}/copyright")}


def relation(element, kind, related):
    return {"spdxElementId": element, "relationshipType": kind, "relatedSpdxElement": related}


def slug(text):
    return re.sub(r"[^A-Za-z0-9.]+", "-", text).strip("-.")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def fail(message):
    sys.exit(f"make-spdx.py: {message}")


if __name__ == "__main__":
    main(sys.argv)
