// How the strict-mode check reads a Windows access list, apart from the file
// it came from, for files_windows.cpp and its tests.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace platform {

// Whether `dacl` lets anyone but `user` (a SID in string form), SYSTEM,
// Administrators and the owner's rights do any of `rights`: plain and
// callback (conditional) allow entries are read by their trustee, any other
// kind of allow entry granting them counts as someone else. A missing list
// grants everything; nothing when an entry cannot be read or does not lie
// whole inside the list.
std::optional<bool> access_list_grants_others(ACL* dacl, ACCESS_MASK rights,
                                              const std::wstring& user);

}  // namespace platform
