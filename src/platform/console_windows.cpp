#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/line_buffer.h"
#include "platform/wide_text.h"

namespace platform {

namespace {

constexpr DWORD READ_CHUNK = 4096;
constexpr size_t OUTPUT_BUFFER_BYTES = 4096;
constexpr DWORD SLEEP_SLICE_MS = 100;
constexpr int EXIT_INTERRUPTED = 128 + SIGINT;
constexpr int EXIT_HUNG_UP = 128 + 1;   // the console window went away, as SIGHUP would say
constexpr wchar_t END_OF_INPUT = 0x1A;  // Ctrl-Z, then Enter, at a console
// One literal, so the learner's read-me can quote it exactly.
constexpr std::string_view LINE_TOO_LONG_NOTE =
    "注意: 入力された行が長すぎるため、先頭の 8192 バイトまでを使います。";
static_assert(MAX_LINE_BYTES == 8192, "the note names the limit");

std::atomic<int> g_signal{0};
// The console input mode to put back when the program is stopped while the
// key is being typed.
std::atomic<bool> g_mode_changed{false};
DWORD g_saved_mode = 0;
// While above zero, a stop waits: a temporary file holding a secret is being
// written and must be renamed or removed first.
std::atomic<int> g_stops_held{0};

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
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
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
  g_signal = closing ? 1 : SIGINT;
  while (g_stops_held.load() > 0) ::Sleep(1);
  restore_input_mode();
  if (!closing) write_handle(std_handle(STD_ERROR_HANDLE), "\n");
  ::ExitProcess(closing ? EXIT_HUNG_UP : EXIT_INTERRUPTED);
  return TRUE;
}

// Echo is off while alive; the previous mode returns on every way out.
class EchoOff {
 public:
  EchoOff() {
    const HANDLE input = std_handle(STD_INPUT_HANDLE);
    if (!::GetConsoleMode(input, &g_saved_mode)) return;
    g_mode_changed = true;
    if (!::SetConsoleMode(input, g_saved_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)))
      g_mode_changed = false;
  }
  ~EchoOff() {
    if (!g_mode_changed) return;
    restore_input_mode();
    // The Enter that ended the line was not echoed: end the line as a terminal would.
    write_handle(std_handle(STD_OUTPUT_HANDLE), "\n");
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
};

LineBuffer& input() {
  static LineBuffer buffer(MAX_LINE_BYTES);
  return buffer;
}

// A console line arrives as UTF-16; a surrogate pair may be split between two reads.
bool fill_from_console(HANDLE handle) {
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
  input().append(to_utf8(text));
  return true;
}

bool fill_from_file(HANDLE handle) {
  char buffer[READ_CHUNK];
  DWORD count = 0;
  if (!::ReadFile(handle, buffer, READ_CHUNK, &count, nullptr) || count == 0) return false;
  input().append(std::string_view(buffer, count));
  return true;
}

// Reads more input; false at its end.
bool fill_input() {
  const HANDLE handle = std_handle(STD_INPUT_HANDLE);
  return is_console(handle) ? fill_from_console(handle) : fill_from_file(handle);
}

std::string accept(InputLine line) {
  if (line.truncated) print_error_line(LINE_TOO_LONG_NOTE);
  return std::move(line.text);
}

void write_stdout(std::string_view text) {
  output_buffer() += text;
  if (output_buffer().size() >= OUTPUT_BUFFER_BYTES) finish_output();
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

void print_line(std::string_view text) {
  write_stdout(text);
  write_stdout("\n");
}

void print_prompt(std::string_view text) {
  write_stdout(text);
  finish_output();
}

void print_error_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_error(line);
}

void finish_output() {
  std::string& buffer = output_buffer();
  if (buffer.empty()) return;
  const bool written = write_handle(std_handle(STD_OUTPUT_HANDLE), buffer);
  buffer.clear();
  if (!written) throw OutputError(errno_of(::GetLastError()));
}

void write_error(std::string_view text) {
  try {
    finish_output();
  } catch (const OutputError&) {  // shows at the next write to standard output
  }
  write_handle(std_handle(STD_ERROR_HANDLE), text);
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

std::string read_line() {
  finish_output();
  for (;;) {
    if (std::optional<InputLine> line = input().take_line()) return accept(std::move(*line));
    if (fill_input()) continue;
    if (std::optional<InputLine> last = input().take_rest()) return accept(std::move(*last));
    throw InputEnded();
  }
}

std::string read_secret_line() {
  if (!is_console(std_handle(STD_INPUT_HANDLE))) return read_line();
  finish_output();
  EchoOff echo_off;
  return read_line();
}

void sleep_interruptibly(long milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    throw_if_interrupted();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    ::Sleep(static_cast<DWORD>(std::min<long long>(left.count(), SLEEP_SLICE_MS)));
  }
}

void hold_stops() {
  ++g_stops_held;
}

void release_stops() {
  --g_stops_held;
}

}  // namespace platform
