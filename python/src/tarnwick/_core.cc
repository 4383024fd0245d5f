// tarnwick for Python: the tool's own pass, messages, command line and
// output guard, compiled into one extension. The pass runs with the GIL
// released; whatever it calls back into Python (a reader, a writer, a note
// of a gap) takes the GIL for that call alone, and so does a look at
// pending signals every few megabytes, so that Ctrl-C stops a long run.
// An exception raised there is held, the pass is told to stop (its next
// read fails, its next write is refused), and once it has returned the
// call raises that same exception.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/command_line.h"
#include "cli/front_end.h"
#include "cli/output_guard.h"
#include "cli/platform.h"
#include "hex/hex.h"
#include "messages/messages.h"
#include "srec/pass.h"

namespace {

using tarnwick::PassStatus;

/// Each pass status's stable code ("" for none), by status.
const char* const kStatusCodes[] = {
#define TARNWICK_PASS_STATUS(name, code, meaning) code,
#include "srec/pass_statuses.def"
#undef TARNWICK_PASS_STATUS
};

/// Bytes read between looks at pending signals.
constexpr std::size_t kLookEvery = std::size_t{8} << 20;

/// Where a run's input comes from.
enum class SourceKind { buffer = 0, reader = 1, chunks = 2, file = 3 };

/// One run, shared with the callbacks.
struct Run {
  SourceKind kind = SourceKind::buffer;
  // buffer: the caller's bytes; file: a descriptor read with the GIL free.
  const char* data = nullptr;
  std::size_t size = 0, at = 0;
  int fd = -1;
  // reader: an object with readinto(); chunks: an iterator of bytes-like
  // objects, the one being handed over in `chunk`.
  PyObject* source = nullptr;
  Py_buffer chunk{};
  bool haveChunk = false;
  std::size_t chunkAt = 0;
  // The output: to the caller's write(), or collected in `collected`.
  PyObject* write = nullptr;
  PyObject* collected = nullptr;
  std::size_t used = 0;
  // Gaps and the warning for data below the target: note(kind, a, b, c, text).
  PyObject* note = nullptr;
  // The caller's exception (or KeyboardInterrupt), held while the pass stops.
  PyObject* errorType = nullptr;
  PyObject* errorValue = nullptr;
  PyObject* errorTrace = nullptr;
  std::size_t sinceLook = 0;

  bool failed() const { return errorType != nullptr; }

  /// Holds the exception set now, if none is held yet. With the GIL.
  void hold() {
    if (errorType == nullptr) {
      PyErr_Fetch(&errorType, &errorValue, &errorTrace);
      if (errorType == nullptr) errorType = Py_NewRef(PyExc_SystemError);
    } else {
      PyErr_Clear();
    }
  }

  /// Raises the held exception. With the GIL.
  void raise() {
    PyErr_Restore(errorType, errorValue, errorTrace);
    errorType = errorValue = errorTrace = nullptr;
  }

  ~Run() {
    if (haveChunk) PyBuffer_Release(&chunk);
    Py_XDECREF(errorType);
    Py_XDECREF(errorValue);
    Py_XDECREF(errorTrace);
    Py_XDECREF(collected);
  }
};

/// Runs `f` with the GIL taken: from a callback of the pass.
template <typename F>
auto withGil(F&& f) {
  const PyGILState_STATE state = PyGILState_Ensure();
  auto result = f();
  PyGILState_Release(state);
  return result;
}

/// Looks at pending signals every kLookEvery bytes: false once a handler
/// raised (KeyboardInterrupt), which is then held.
bool lookAtSignals(Run& run, std::size_t bytes) {
  run.sinceLook += bytes;
  if (run.sinceLook < kLookEvery) return true;
  run.sinceLook = 0;
  return withGil([&] {
    if (PyErr_CheckSignals() == 0) return true;
    run.hold();
    return false;
  });
}

std::ptrdiff_t readBuffer(Run& run, char* buffer, std::size_t capacity) {
  const std::size_t n = std::min(capacity, run.size - run.at);
  std::memcpy(buffer, run.data + run.at, n);
  run.at += n;
  return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t readFile(Run& run, char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(run.fd, buffer, capacity);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
    // A signal: its handler runs now, and may stop the run.
    if (!withGil([&] {
          if (PyErr_CheckSignals() == 0) return true;
          run.hold();
          return false;
        })) {
      return -1;
    }
  }
}

std::ptrdiff_t readReader(Run& run, char* buffer, std::size_t capacity) {
  return withGil([&]() -> std::ptrdiff_t {
    PyObject* view =
        PyMemoryView_FromMemory(buffer, static_cast<Py_ssize_t>(capacity), PyBUF_WRITE);
    if (view == nullptr) return run.hold(), -1;
    PyObject* got = PyObject_CallMethod(run.source, "readinto", "O", view);
    if (got == nullptr) run.hold();
    // The view may not outlive the call: the pass's buffer is not theirs.
    PyObject* released = PyObject_CallMethod(view, "release", nullptr);
    Py_XDECREF(released);
    PyErr_Clear();
    Py_DECREF(view);
    if (got == nullptr) return -1;
    const Py_ssize_t n = got == Py_None ? -2 : PyLong_AsSsize_t(got);
    Py_DECREF(got);
    if (n == -1 && PyErr_Occurred()) return run.hold(), -1;
    if (n < 0 || static_cast<std::size_t>(n) > capacity) {
      PyErr_SetString(PyExc_ValueError, "readinto() returned no count of the bytes it read");
      return run.hold(), -1;
    }
    return n;
  });
}

std::ptrdiff_t readChunks(Run& run, char* buffer, std::size_t capacity) {
  return withGil([&]() -> std::ptrdiff_t {
    while (!run.haveChunk || run.chunkAt == static_cast<std::size_t>(run.chunk.len)) {
      if (run.haveChunk) {
        PyBuffer_Release(&run.chunk);
        run.haveChunk = false;
      }
      PyObject* item = PyIter_Next(run.source);
      if (item == nullptr) {
        if (!PyErr_Occurred()) return 0;
        return run.hold(), -1;
      }
      const int got = PyObject_GetBuffer(item, &run.chunk, PyBUF_SIMPLE);
      Py_DECREF(item);
      if (got != 0) return run.hold(), -1;
      run.haveChunk = true;
      run.chunkAt = 0;
    }
    const std::size_t n = std::min(capacity, static_cast<std::size_t>(run.chunk.len) - run.chunkAt);
    std::memcpy(buffer, static_cast<const char*>(run.chunk.buf) + run.chunkAt, n);
    run.chunkAt += n;
    return static_cast<std::ptrdiff_t>(n);
  });
}

std::ptrdiff_t readRun(void* context, char* buffer, std::size_t capacity) {
  Run& run = *static_cast<Run*>(context);
  if (run.failed()) return -1;
  std::ptrdiff_t n = -1;
  switch (run.kind) {
    case SourceKind::buffer:
      n = readBuffer(run, buffer, capacity);
      break;
    case SourceKind::file:
      n = readFile(run, buffer, capacity);
      break;
    case SourceKind::reader:
      n = readReader(run, buffer, capacity);
      break;
    case SourceKind::chunks:
      n = readChunks(run, buffer, capacity);
      break;
  }
  if (n > 0 && !lookAtSignals(run, static_cast<std::size_t>(n))) return -1;
  return n;
}

/// Asks for large pages under a large output, where the system gives them
/// on request: fresh memory costs a fault a page, and 4 KiB pages made
/// the faults cost more than the pass itself.
void preferLargePages(char* start, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  const auto from = (reinterpret_cast<std::uintptr_t>(start) + kLarge - 1) & ~(kLarge - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(kLarge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

/// Output collected in a bytes object of its own, taken at the size the
/// input can give when that is known and grown by doubling otherwise;
/// trimmed at the end without a copy of what it holds.
bool collect(Run& run, const char* data, std::size_t size) {
  const auto capacity = static_cast<std::size_t>(PyBytes_GET_SIZE(run.collected));
  if (run.used + size > capacity) {
    std::size_t larger = capacity * 2;
    while (larger < run.used + size) larger *= 2;
    const bool grown = withGil([&] {
      if (_PyBytes_Resize(&run.collected, static_cast<Py_ssize_t>(larger)) == 0) return true;
      run.hold();
      return false;
    });
    if (!grown) return false;
  }
  std::memcpy(PyBytes_AS_STRING(run.collected) + run.used, data, size);
  run.used += size;
  return true;
}

bool writeRun(void* context, const char* data, std::size_t size) {
  Run& run = *static_cast<Run*>(context);
  if (run.failed()) return false;
  if (run.write == nullptr) return collect(run, data, size);
  return withGil([&] {
    PyObject* bytes = PyBytes_FromStringAndSize(data, static_cast<Py_ssize_t>(size));
    PyObject* done = bytes == nullptr ? nullptr : PyObject_CallOneArg(run.write, bytes);
    Py_XDECREF(bytes);
    if (done == nullptr) {
      run.hold();
      return false;
    }
    Py_DECREF(done);
    return true;
  });
}

/// Hands a gap or the warning for data below the target to note(): kind 0
/// (sAddr, lastAddr, lastLen) or 1 (line, sAddr, 0), and the tool's text
/// without its line end.
void notify(Run& run, int kind, unsigned long long a, unsigned long long b, long long c,
            const char* text) {
  if (run.failed() || run.note == nullptr) return;
  withGil([&] {
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    PyObject* done = PyObject_CallFunction(run.note, "iKKLs#", kind, a, b, c, text,
                                           static_cast<Py_ssize_t>(length));
    if (done == nullptr) {
      run.hold();
    } else {
      Py_DECREF(done);
    }
    return 0;
  });
}

tarnwick::GapSink gapsOf(Run& run) {
  return {&run,
          [](void* context, const tarnwick::Gap& gap) {
            char text[tarnwick::kMessageSize];
            tarnwick::formatGapWarning(text, sizeof text, gap);
            notify(*static_cast<Run*>(context), 0, gap.sAddr, gap.lastAddr, gap.lastLen, text);
          },
          [](void* context, const tarnwick::BelowTarget& below) {
            char text[tarnwick::kMessageSize];
            tarnwick::formatBelowTargetWarning(text, sizeof text, below);
            notify(*static_cast<Run*>(context), 1, below.line, below.sAddr, 0, text);
          }};
}

/// The options a call gives (line end, start moved, least width or 0,
/// offset or None), as the pass takes them; false with an exception set
/// when the offset is no int.
bool passOptions(int crlf, int moveStart, int minWidth, PyObject* offset,
                 tarnwick::PassOptions& options) {
  options.lineEnd = crlf != 0 ? tarnwick::LineEnd::crlf : tarnwick::LineEnd::lf;
  options.moveStart = moveStart != 0;
  options.minWidth = minWidth >= 2 && minWidth <= 4 ? minWidth : 0;
  if (offset == Py_None) return true;
  const long long distance = PyLong_AsLongLong(offset);
  if (distance == -1 && PyErr_Occurred()) return false;
  options.offset = distance;
  return true;
}

/// A failure as the wrapper raises it: {code, line, message}.
PyObject* failure(const char* code, unsigned long long line, const char* text) {
  return Py_BuildValue("{sssKsy}", "code", code, "line", line, "message", text);
}

PyObject* failureWithName(const char* code, const char* format, const char* name) {
  char text[tarnwick::kMessageSize];
  tarnwick::formatWithName(text, sizeof text, format, name);
  return failure(code, 0, text);
}

/// Runs the pass over `run` into `sink` in `buffers`; the result as the
/// wrapper takes it: a failure, or null with the held exception raised,
/// or null without one when the pass went through (`result` then says
/// what it wrote).
PyObject* runPass(Run& run, tarnwick::ByteSink sink, uint32_t address,
                  const tarnwick::PassOptions& options, tarnwick::PassBuffers buffers,
                  const char* inputName, const char* outputName, tarnwick::PassResult& result) {
  const tarnwick::ByteSource source{&run, readRun};
  PyThreadState* const saved = PyEval_SaveThread();
  result = tarnwick::runRelocation(source, sink, address, gapsOf(run), std::move(buffers), options);
  PyEval_RestoreThread(saved);
  if (run.failed()) {
    run.raise();
    return nullptr;
  }
  if (result.status != PassStatus::ok) {
    char text[tarnwick::kMessageSize];
    tarnwick::formatPassFailure(text, sizeof text, result, inputName, outputName);
    return failure(kStatusCodes[static_cast<int>(result.status)], result.line, text);
  }
  return nullptr;
}

/// What a run wrote, as the wrapper takes it: {output (bytes or None),
/// records, lowest, end, widest, offset}.
PyObject* succeeded(PyObject* output, const tarnwick::PassResult& result) {
  return Py_BuildValue("{sOsKsksKsisK}", "output", output, "records",
                       static_cast<unsigned long long>(result.written.records), "lowest",
                       static_cast<unsigned long>(result.written.lowest), "end",
                       static_cast<unsigned long long>(result.written.end), "widest",
                       result.written.widest, "offset",
                       static_cast<unsigned long long>(result.offset));
}

/// relocate(kind, source, size, write, note, address, crlf, move_start,
/// min_width, offset, input_name, output_name): the pass over bytes (kind
/// 0, any object with the buffer protocol), a reader with readinto() (1)
/// or an iterator of bytes-like chunks (2), into write() or collected.
/// `size`, the input's size when known, or -1.
PyObject* relocate(PyObject*, PyObject* args) {
  int kind = 0;
  PyObject* source = nullptr;
  Py_ssize_t size = -1;
  PyObject* write = nullptr;
  PyObject* note = nullptr;
  unsigned long address = 0;
  int crlf = 0, moveStart = 0, minWidth = 0;
  PyObject* offset = nullptr;
  const char* inputName = nullptr;
  const char* outputName = nullptr;
  tarnwick::PassOptions options;
  if (!PyArg_ParseTuple(args, "iOnOOkppiOss", &kind, &source, &size, &write, &note, &address, &crlf,
                        &moveStart, &minWidth, &offset, &inputName, &outputName) ||
      !passOptions(crlf, moveStart, minWidth, offset, options)) {
    return nullptr;
  }
  tarnwick::PassBuffers buffers = tarnwick::allocatePassBuffers();
  if (!buffers.ok()) return failure("notEnoughMemory", 0, tarnwick::kNotEnoughMemory);
  Run run;
  run.kind = static_cast<SourceKind>(kind);
  run.note = note == Py_None ? nullptr : note;
  run.write = write == Py_None ? nullptr : write;
  Py_buffer input{};
  bool haveInput = false;
  if (run.kind == SourceKind::buffer) {
    if (PyObject_GetBuffer(source, &input, PyBUF_SIMPLE) != 0) return nullptr;
    haveInput = true;
    run.data = static_cast<const char*>(input.buf);
    run.size = static_cast<std::size_t>(input.len);
    size = input.len;
  } else {
    run.source = source;
  }
  if (run.write == nullptr) {
    // As much as the input can give: each token the shortest record (10
    // characters) and a separator, widened to S3 and ended with CR LF.
    const Py_ssize_t most = size >= 0 ? size + 6 * ((size + 1) / 11) : 0;
    run.collected = PyBytes_FromStringAndSize(nullptr, most > 0 ? most : 1 << 16);
    if (run.collected == nullptr) {
      if (haveInput) PyBuffer_Release(&input);
      return nullptr;
    }
    preferLargePages(PyBytes_AS_STRING(run.collected),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(run.collected)));
  }
  tarnwick::PassResult result;
  PyObject* outcome = runPass(run, {&run, writeRun}, static_cast<uint32_t>(address), options,
                              std::move(buffers), inputName, outputName, result);
  if (haveInput) PyBuffer_Release(&input);
  if (outcome != nullptr || PyErr_Occurred()) return outcome;
  PyObject* output = Py_None;
  if (run.collected != nullptr) {
    if (_PyBytes_Resize(&run.collected, static_cast<Py_ssize_t>(run.used)) != 0) return nullptr;
    output = run.collected;
  }
  return succeeded(output, result);
}

/// relocate_file(input, output, note, address, address_ok, crlf,
/// move_start, min_width, offset, input_name, output_name): the tool's run
/// from the file named `input` (bytes; None: standard input) into the file
/// named `output` (bytes; None: standard output), its files opened as the
/// tool opens them and the output through its guard. Signal handlers are
/// left to Python: an interrupt takes the output back here.
PyObject* relocateFile(PyObject*, PyObject* args) {
  PyObject* input = nullptr;
  PyObject* output = nullptr;
  PyObject* note = nullptr;
  unsigned long address = 0;
  int addressOk = 1, crlf = 0, moveStart = 0, minWidth = 0;
  PyObject* offset = nullptr;
  const char* inputName = nullptr;
  const char* outputName = nullptr;
  tarnwick::PassOptions options;
  if (!PyArg_ParseTuple(args, "OOOkpppiOss", &input, &output, &note, &address, &addressOk, &crlf,
                        &moveStart, &minWidth, &offset, &inputName, &outputName) ||
      !passOptions(crlf, moveStart, minWidth, offset, options)) {
    return nullptr;
  }
  const char* const inputPath = input == Py_None ? nullptr : PyBytes_AsString(input);
  const char* const outputPath = output == Py_None ? nullptr : PyBytes_AsString(output);
  if ((input != Py_None && inputPath == nullptr) || (output != Py_None && outputPath == nullptr)) {
    return nullptr;
  }
  // Taken first: out of memory, the run touches no file.
  tarnwick::PassBuffers buffers = tarnwick::allocatePassBuffers();
  if (!buffers.ok()) return failure("notEnoughMemory", 0, tarnwick::kNotEnoughMemory);
  tarnwick::FileHandle file;
  tarnwick::Output out(false);
  tarnwick::OpenFailure opened = tarnwick::OpenFailure::none;
  // Off the GIL: a FIFO may wait here for its other end.
  Py_BEGIN_ALLOW_THREADS;
  opened = tarnwick::openRunFiles(inputPath, outputPath, file, out);
  Py_END_ALLOW_THREADS;
  switch (opened) {
    case tarnwick::OpenFailure::none:
      break;
    case tarnwick::OpenFailure::cantOpenSource:
      return failureWithName("cantOpenSource", tarnwick::kCantOpenSource, inputName);
    case tarnwick::OpenFailure::sameFile:
      return failureWithName("sameFile", tarnwick::kSameFile, outputName);
    case tarnwick::OpenFailure::cantOpenOutput:
      return failureWithName("cantOpenOutput", tarnwick::kCantOpenOutput, outputName);
  }
  if (addressOk == 0) {
    // Examined only now that both files are open, as the tool does.
    out.discard();
    return failure("badAddress", 0, tarnwick::kBadAddressMessage);
  }
  Run run;
  run.kind = SourceKind::file;
  run.fd = fileno(file.get());
  run.note = note == Py_None ? nullptr : note;
  tarnwick::PassResult result;
  PyObject* outcome = runPass(run, out.sink(), static_cast<uint32_t>(address), options,
                              std::move(buffers), inputName, outputName, result);
  if (outcome != nullptr || PyErr_Occurred()) {
    out.discard();
    return outcome;
  }
  bool kept = false;
  Py_BEGIN_ALLOW_THREADS;
  kept = out.keep();
  Py_END_ALLOW_THREADS;
  if (!kept) {
    result.status = PassStatus::writeError;
    char text[tarnwick::kMessageSize];
    tarnwick::formatPassFailure(text, sizeof text, result, inputName, outputName);
    return failure("writeFailed", 0, text);
  }
  return succeeded(Py_None, result);
}

/// parse_address(text): the address the tool takes `text` (bytes) for, or
/// None.
PyObject* parseAddress(PyObject*, PyObject* args) {
  const char* text = nullptr;
  if (!PyArg_ParseTuple(args, "y", &text)) return nullptr;
  const std::optional<uint32_t> address = tarnwick::parseHexAddress(text);
  if (!address) Py_RETURN_NONE;
  return PyLong_FromUnsignedLong(*address);
}

/// parse_offset(text): the distance --offset takes `text` (bytes) for, or
/// None.
PyObject* parseOffset(PyObject*, PyObject* args) {
  const char* text = nullptr;
  if (!PyArg_ParseTuple(args, "y", &text)) return nullptr;
  const std::optional<int64_t> offset = tarnwick::parseHexOffset(text);
  if (!offset) Py_RETURN_NONE;
  return PyLong_FromLongLong(*offset);
}

const char* actionName(tarnwick::Action action) {
  switch (action) {
#define TARNWICK_ACTION(name, meaning) \
  case tarnwick::Action::name:         \
    return #name;
#include "cli/actions.def"
#undef TARNWICK_ACTION
  }
  return "usageError";
}

/// parse_command_line(args, slash_help): what `args` (bytes, without the
/// program's name) ask for: {action, input, output (bytes or None),
/// address (None when refused), move_start, min_width (0 when not given),
/// offset and line_end (None when not given), message (bytes, for an
/// unknown option or a bad value; else None)}.
PyObject* parseCommandLine(PyObject*, PyObject* args) {
  PyObject* list = nullptr;
  int slashHelp = 0;
  if (!PyArg_ParseTuple(args, "O!p", &PyList_Type, &list, &slashHelp)) return nullptr;
  const Py_ssize_t count = PyList_GET_SIZE(list);
  const char** argv = static_cast<const char**>(PyMem_Malloc(sizeof(char*) * (count + 2)));
  if (argv == nullptr) return PyErr_NoMemory();
  argv[0] = "tarnwick";
  for (Py_ssize_t i = 0; i < count; ++i) {
    argv[i + 1] = PyBytes_AsString(PyList_GET_ITEM(list, i));
    if (argv[i + 1] == nullptr) {
      PyMem_Free(argv);
      return nullptr;
    }
  }
  argv[count + 1] = nullptr;
  const tarnwick::Command command =
      tarnwick::parseCommandLine(static_cast<int>(count + 1), argv, slashHelp != 0);
  char text[tarnwick::kMessageSize] = "";
  if (command.action == tarnwick::Action::unknownOption) {
    tarnwick::formatWithName(text, sizeof text, tarnwick::kUnknownOption, command.badArgument);
  } else if (command.action == tarnwick::Action::badOptionValue) {
    tarnwick::formatBadOptionValue(text, sizeof text, command.badOption, command.badArgument);
  }
  const auto bytesOrNone = [](const char* s) -> PyObject* {
    if (s == nullptr || *s == '\0') Py_RETURN_NONE;
    return PyBytes_FromString(s);
  };
  PyObject* address =
      command.targetAddr ? PyLong_FromUnsignedLong(*command.targetAddr) : Py_NewRef(Py_None);
  PyObject* offset = command.offset ? PyLong_FromLongLong(*command.offset) : Py_NewRef(Py_None);
  PyObject* lineEnd = !command.lineEnd                              ? Py_NewRef(Py_None)
                      : *command.lineEnd == tarnwick::LineEnd::crlf ? PyUnicode_FromString("crlf")
                                                                    : PyUnicode_FromString("lf");
  PyObject* result = Py_BuildValue(
      "{sssNsNsNsOsisNsNsN}", "action", actionName(command.action), "input",
      bytesOrNone(command.inputName), "output", bytesOrNone(command.outputName), "address", address,
      "move_start", command.moveStart ? Py_True : Py_False, "min_width", command.minWidth, "offset",
      offset, "line_end", lineEnd, "message", bytesOrNone(text));
  PyMem_Free(argv);
  return result;
}

/// texts(): the tool's fixed texts, as bytes with their line ends.
PyObject* texts(PyObject*, PyObject*) {
  return Py_BuildValue("{sysysysysy}", "help", tarnwick::kHelpText, "help_note",
                       tarnwick::kHelpNote, "version", tarnwick::kVersionText, "usage",
                       tarnwick::kUsageError, "bad_address", tarnwick::kBadAddressMessage);
}

/// error_codes(): every failure's stable code, from the tool's list of
/// messages.
PyObject* errorCodes(PyObject*, PyObject*) {
  static const char* const kCodes[] = {
#define TARNWICK_MESSAGE(name, text, shown, code) code,
#include "messages/diagnostics.def"
#undef TARNWICK_MESSAGE
  };
  PyObject* codes = PyList_New(0);
  if (codes == nullptr) return nullptr;
  for (const char* code : kCodes) {
    if (code[0] == '\0') continue;
    PyObject* item = PyUnicode_FromString(code);
    if (item == nullptr || PyList_Append(codes, item) != 0) {
      Py_XDECREF(item);
      Py_DECREF(codes);
      return nullptr;
    }
    Py_DECREF(item);
  }
  return codes;
}

PyMethodDef kMethods[] = {
    {"relocate", relocate, METH_VARARGS, "The pass over bytes, a reader or chunks."},
    {"relocate_file", relocateFile, METH_VARARGS, "The tool's run, through its output guard."},
    {"parse_address", parseAddress, METH_VARARGS, "The address argument's rule."},
    {"parse_offset", parseOffset, METH_VARARGS, "The rule of --offset's distance."},
    {"parse_command_line", parseCommandLine, METH_VARARGS, "The command line's rule."},
    {"texts", texts, METH_NOARGS, "The tool's fixed texts."},
    {"error_codes", errorCodes, METH_NOARGS, "Every failure's stable code."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "tarnwick._core",
                       "The tool's pass, messages, command line and output guard.", -1, kMethods};

}  // namespace

PyMODINIT_FUNC PyInit__core() { return PyModule_Create(&kModule); }
