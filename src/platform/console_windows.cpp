#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/wide_text.h"

namespace platform {

namespace {

constexpr DWORD READ_CHUNK = 4096;
constexpr size_t OUTPUT_BUFFER_BYTES = 4096;
constexpr int EXIT_INTERRUPTED = 128 + SIGINT;
constexpr int EXIT_HUNG_UP = 128 + 1;   // the console window went away, as SIGHUP would say
constexpr wchar_t END_OF_INPUT = 0x1A;  // Ctrl-Z, then Enter, at a console

std::atomic<int> g_signal{0};
// The console input mode to put back when the program is stopped while the
// key is being typed.
std::atomic<bool> g_mode_changed{false};
DWORD g_saved_mode = 0;
// HiddenTyping objects alive; only the outermost changes the mode.
int g_hidden_depth = 0;
// While above zero, a stop waits: a temporary file holding a secret is being
// written and must be renamed or removed first.
std::atomic<int> g_stops_held{0};
// The wait indicator's line is on standard error.
std::atomic<bool> g_error_line_shown{false};
// While waiting for Enter before the console closes, Ctrl-C ends the wait,
// not the program; the event wakes the wait.
std::atomic<bool> g_waiting_to_close{false};
HANDLE g_wake = nullptr;

HANDLE std_handle(DWORD which) {
  return ::GetStdHandle(which);
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

// Whole pieces only: a console gets UTF-16, anything else the UTF-8 bytes.
bool write_handle(HANDLE handle, std::string_view text) {
  if (text.empty()) return true;
  if (is_console(handle)) {
    const std::wstring wide = to_wide(text);
    DWORD written = 0;
    return ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written,
                           nullptr) != 0;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0)
      return false;
    text.remove_prefix(written);
  }
  return true;
}

std::string& output_buffer() {
  static std::string buffer;
  return buffer;
}

void restore_input_mode() {
  if (g_mode_changed.exchange(false)) ::SetConsoleMode(std_handle(STD_INPUT_HANDLE), g_saved_mode);
}

// Runs on a thread of its own: the program ends here, at once, with the
// console as it found it.
BOOL WINAPI on_console_event(DWORD event) {
  const bool closing =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (!closing && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (!closing && g_waiting_to_close) {
    ::SetEvent(g_wake);
    return TRUE;
  }
  g_signal = closing ? 1 : SIGINT;
  while (g_stops_held.load() > 0) ::Sleep(1);
  restore_input_mode();
  const HANDLE error = std_handle(STD_ERROR_HANDLE);
  // The stack does not unwind from here: the indicator cannot erase itself.
  if (g_error_line_shown) write_handle(error, erase_error_line());
  if (!closing) write_handle(error, "\n");
  ::ExitProcess(closing ? EXIT_HUNG_UP : EXIT_INTERRUPTED);
  return TRUE;
}

// A console line arrives as UTF-16; a surrogate pair may be split between two reads.
bool fill_from_console(HANDLE handle, std::string& input) {
  static std::wstring carried;
  wchar_t buffer[READ_CHUNK];
  DWORD count = 0;
  if (!::ReadConsoleW(handle, buffer, READ_CHUNK, &count, nullptr) || count == 0) return false;
  std::wstring text = carried + std::wstring(buffer, count);
  carried.clear();
  if (text.front() == END_OF_INPUT) return false;
  const wchar_t last = text.back();
  if (last >= 0xD800 && last <= 0xDBFF) {
    carried = last;
    text.pop_back();
  }
  input.append(to_utf8(text));
  return true;
}

bool fill_from_file(HANDLE handle, std::string& input) {
  char buffer[READ_CHUNK];
  DWORD count = 0;
  if (!::ReadFile(handle, buffer, READ_CHUNK, &count, nullptr) || count == 0) return false;
  input.append(buffer, count);
  return true;
}

bool enable_virtual_terminal(HANDLE handle) {
  DWORD mode = 0;
  if (!::GetConsoleMode(handle, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

void install_interrupt_handlers() {
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool is_interrupted() {
  return g_signal != 0;
}

void throw_if_interrupted() {
  if (const int signal_number = g_signal; signal_number != 0) throw Interrupted(signal_number);
}

void finish_output() {
  std::string& buffer = output_buffer();
  if (buffer.empty()) return;
  const bool written = write_handle(std_handle(STD_OUTPUT_HANDLE), buffer);
  buffer.clear();
  if (!written) throw OutputError(errno_of(::GetLastError()));
}

bool stderr_is_terminal() {
  return is_console(std_handle(STD_ERROR_HANDLE));
}

std::string erase_error_line() {
  const HANDLE error = std_handle(STD_ERROR_HANDLE);
  if (enable_virtual_terminal(error)) return "\r\x1b[K";
  // Older consoles: overwrite the line with spaces instead.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const int width = ::GetConsoleScreenBufferInfo(error, &info) ? info.dwSize.X - 1 : 79;
  std::string blank(static_cast<size_t>(width > 0 ? width : 79) + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  return blank;
}

std::span<const std::string_view> spinner_frames() {
  // The default fonts of a Japanese console lack the braille patterns.
  static constexpr std::string_view FRAMES[] = {"|", "/", "-", "\\"};
  return FRAMES;
}

void set_error_line_shown(bool shown) {
  g_error_line_shown = shown;
}

// The console edits its lines itself: the terminal is never held for an editor.
void hold_terminal_for_editing() {}

bool take_continued() {
  return false;
}

bool take_resized() {
  return false;
}

int console_process_count() {
  DWORD processes[4];
  return static_cast<int>(::GetConsoleProcessList(processes, 4));
}

// Input events rather than a read: a pending line read cannot be woken by
// Ctrl-C, an event can.
void wait_for_enter() {
  const HANDLE input = std_handle(STD_INPUT_HANDLE);
  if (!is_console(input)) return;
  g_wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_wake == nullptr) return;
  g_waiting_to_close = true;
  ::FlushConsoleInputBuffer(input);
  const HANDLE waited[] = {input, g_wake};
  for (bool pressed = false; !pressed;) {
    if (::WaitForMultipleObjects(2, waited, FALSE, INFINITE) != WAIT_OBJECT_0) break;
    INPUT_RECORD records[16];
    DWORD count = 0;
    if (!::ReadConsoleInputW(input, records, 16, &count) || count == 0) break;
    for (DWORD i = 0; i < count; ++i) {
      const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
      pressed = pressed || (records[i].EventType == KEY_EVENT && key.bKeyDown &&
                            (key.wVirtualKeyCode == VK_RETURN || key.uChar.UnicodeChar == L'\r'));
    }
  }
  g_waiting_to_close = false;
}

// The console handler marks the stop before it counts the holds, and this
// counts the hold before it looks for a stop, so one of them always sees the
// other. A stop that has begun while nothing was held may be ending the
// process this instant: nothing that must finish together may start then.
void hold_stops() {
  const int before = g_stops_held++;
  if (before == 0 && g_signal != 0) {
    --g_stops_held;
    for (;;) ::Sleep(INFINITE);  // the handler ends the process
  }
}

void release_stops() {
  --g_stops_held;
}

void write_output(std::string_view text) {
  output_buffer() += text;
  if (output_buffer().size() >= OUTPUT_BUFFER_BYTES) finish_output();
}

void write_error_stream(std::string_view text) {
  write_handle(std_handle(STD_ERROR_HANDLE), text);
}

// Ctrl-C ends the program from its own thread, so a blocked read needs no
// way out of its own.
bool read_input(std::string& input) {
  const HANDLE handle = std_handle(STD_INPUT_HANDLE);
  return is_console(handle) ? fill_from_console(handle, input) : fill_from_file(handle, input);
}

bool input_is_terminal() {
  return is_console(std_handle(STD_INPUT_HANDLE));
}

HiddenTyping::HiddenTyping() {
  const HANDLE input = std_handle(STD_INPUT_HANDLE);
  if (g_hidden_depth++ > 0) {
    ::FlushConsoleInputBuffer(input);
    return;
  }
  if (!::GetConsoleMode(input, &g_saved_mode)) return;
  g_mode_changed = true;
  if (!::SetConsoleMode(input, g_saved_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)))
    g_mode_changed = false;
  ::FlushConsoleInputBuffer(input);  // typed before the prompt, not meant as the key
}

HiddenTyping::~HiddenTyping() {
  if (--g_hidden_depth > 0 || !g_mode_changed) return;
  restore_input_mode();
}

// The Enter that ended the line was not echoed: end the line on the
// console, as a terminal would, and not in a file standard output goes to.
void end_hidden_line() {
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = std_handle(which);
    if (!is_console(handle)) continue;
    write_handle(handle, "\n");
    break;
  }
}

void idle(long milliseconds) {
  ::Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace platform
