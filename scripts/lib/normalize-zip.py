#!/usr/bin/env python3
"""Rewrites a zip so that its bytes depend on its content alone: entries in
name order, every time stamp SOURCE_DATE_EPOCH (as UTC), modes 0644 for
files and 0755 for folders, no extra fields (which carry owners and times),
deflated at one fixed level.   normalize-zip.py ZIP"""
import os
import sys
import time
import zipfile

path = sys.argv[1]
when = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]  # zip starts at 1980
with zipfile.ZipFile(path) as source:
    entries = sorted(((info.filename, source.read(info)) for info in source.infolist()))
temporary = path + ".normalizing"
with zipfile.ZipFile(temporary, "w") as target:
    for name, data in entries:
        info = zipfile.ZipInfo(name, date_time=when)
        info.create_system = 3  # Unix, so that the modes below are read
        is_folder = name.endswith("/")
        info.external_attr = ((0o40755 if is_folder else 0o100644) << 16) | (0x10 if is_folder else 0)
        info.compress_type = zipfile.ZIP_STORED if is_folder else zipfile.ZIP_DEFLATED
        target.writestr(info, data, compresslevel=9)
os.replace(temporary, path)
