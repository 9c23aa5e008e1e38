// Process-wide safety, set up first thing in main: the standard descriptors
// are open, so no file or socket the program opens later can take the place
// of standard input or output; DLLs load only from the system's own folder
// (Windows); and the process leaves no core dump (nor, where the system
// allows, debugger access) holding the API key.
#pragma once

namespace platform {

// Opens /dev/null onto any of descriptors 0-2 that is closed (for reading on
// 0, for writing on 1 and 2), and makes the process non-dumpable.
void prepare_process();

}  // namespace platform
