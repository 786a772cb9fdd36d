// Runs the handset as a child process, reads what it reports, and walks the
// allocation-failure sweep that every end-to-end scenario goes through.
#include "e2e_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

// Programs declare environ themselves under POSIX; runProgram walks it to build the child's
// environment.
extern char** environ;

namespace e2e {

namespace {

// Owns one descriptor, with -1 for none. close() resets it, so an early close and the destructor
// do not close twice. Pass it by pointer: a copy would close the same number again.
struct Fd {
  int fd = -1;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

void makePipe(Fd* readEnd, Fd* writeEnd) {
  int p[2];
  // Close-on-exec keeps the parent's ends out of the child, while the dup2 copies on 0 to 2 lose
  // the flag and stay open. Otherwise the child would hold a write end of its own standard input
  // and never see it end.
  if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + strerror(errno));
  readEnd->fd = p[0];
  writeEnd->fd = p[1];
}

}  // namespace

// The time-out note comes in addition to the status, so a run stopped at the deadline reads "timed
// out and killed; killed by signal 9".
std::string RunResult::describe() const {
  std::ostringstream s;
  if (timedOut) s << "timed out and killed; ";
  if (signal != 0)
    s << "killed by signal " << signal;
  else
    s << "exit status " << exitStatus;
  s << "\n--- stdout ---\n" << out << "--- stderr ---\n" << err;
  return s.str();
}

// Spawns the program, serves its three pipes from one poll loop until both outputs end or the
// deadline passes, then reaps it. A pipe that cannot be made throws; a program that cannot be
// started is reported in err, with exitStatus left at -1.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& stdinText,
                     std::chrono::seconds timeout, const std::vector<std::string>& env) {
  RunResult result;
  Fd inR, inW, outR, outW, errR, errW;
  makePipe(&inR, &inW);
  makePipe(&outR, &outW);
  makePipe(&errR, &errW);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inR.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, outW.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, errW.fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);  // its own group, so a time-out kills what it started too
  // Without this flag the group set above is ignored, and the kill of -pid below would not address
  // the child's group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> full;
  if (builtForThisForm(argv.at(0))) full = programEmulator();
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  // args and envp only borrow the strings of full and env, so neither vector may change before the
  // spawn.
  for (const std::string& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view var(*e);
    bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& mine) {
      // The '=' is part of the comparison, so an entry for PATH replaces PATH but leaves PATHEXT
      // alone.
      return var.substr(0, var.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
    });
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  // The emulator is found on PATH; the program itself is always given by its path.
  auto spawn = full.size() > argv.size() ? ::posix_spawnp : ::posix_spawn;
  int rc = spawn(&pid, full.at(0).c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child's ends must go now: while the parent holds a write end, its reads never reach end of
  // file and the loop would last until the deadline.
  inR.close();
  outW.close();
  errW.close();
  // The spawn functions return the error number instead of setting errno.
  if (rc != 0) {
    result.err = "cannot start " + argv[0] + ": " + strerror(rc);
    return result;
  }

  ::fcntl(inW.fd, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  // With nothing to send, closing at once lets the child read end of file.
  if (stdinText.empty()) inW.close();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Standard input does not keep the loop going, since a program may end without reading all of
  // it.
  while (outR.fd >= 0 || errR.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    // Runs parallel to fds, because closed pipes are skipped and positions shift: once stdout has
    // ended, stderr is at 0 and standard input at 1.
    Fd* owners[3];
    for (Fd* f : {&outR, &errR}) {
      if (f->fd < 0) continue;
      fds[n] = {f->fd, POLLIN, 0};
      owners[n++] = f;
    }
    if (inW.fd >= 0) {
      fds[n] = {inW.fd, POLLOUT, 0};
      owners[n++] = &inW;
    }
    // Waiting a second at most keeps the value within int and brings the loop back to its deadline
    // check.
    int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    // After an interrupted poll ready is -1 and revents means nothing, so the loop body is
    // skipped.
    for (int k = 0; k < n && ready > 0; ++k) {
      // Any event counts, not just POLLIN: a hang-up must reach read() so that end of file is
      // seen.
      if (fds[k].revents == 0) continue;
      Fd* f = owners[k];
      if (f == &inW) {
        ssize_t w = ::write(inW.fd, stdinText.data() + written, stdinText.size() - written);
        // The end is non-blocking, so a write may be short. If 65536 of 100000 bytes are taken,
        // the next round offers the remaining 34464.
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) inW.close();
        if (written == stdinText.size()) inW.close();
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(f->fd, buf, sizeof buf);
      if (r > 0) {
        (f == &outR ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        // End of file and a failed read both close the pipe, which lets the outer loop finish; an
        // interrupted read is tried again after the next poll.
        f->close();
      }
    }
  }
  inW.close();
  int status = 0;
  // Waiting again after a signal keeps the child from being left unreaped with status still 0.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

namespace {

// The ELF machine of a file, 0 when it is no ELF file (a script, say).
uint16_t elfMachine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Twenty bytes reach just past the machine field at offset 18; a shorter file counts as no ELF
  // file.
  unsigned char header[20] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') return 0;
  // Byte 5 gives the byte order, 2 being big-endian. The little-endian bytes 3E 00 thus give
  // 0x003E.
  return static_cast<uint16_t>(header[5] == 2 ? (header[18] << 8) | header[19]
                                              : header[18] | (header[19] << 8));
}

}  // namespace

// Compares against the running test's own binary, read once. The zero check matters because
// scripts also yield 0 and would match if the own machine were unknown.
bool builtForThisForm(const std::string& program) {
  static const uint16_t own = elfMachine("/proc/self/exe");
  return own != 0 && elfMachine(program) == own;
}

// Splits at white space without regard to quotes. A variable that is set but empty yields no
// words, so it turns the built-in emulator off.
std::vector<std::string> programEmulator() {
  const char* set = std::getenv("HANDSET_EMULATOR");
  std::istringstream words(set != nullptr ? set : HANDSET_EMULATOR_BUILT);
  std::vector<std::string> out;
  for (std::string w; words >> w;) out.push_back(w);
  return out;
}

// An empty value counts as missing. The failure is recorded without stopping the test, so callers
// go on with an empty string.
std::string requiredEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    ADD_FAILURE() << "environment variable " << name << " is not set (run the tests through ctest)";
    return {};
  }
  return v;
}

std::string handsetPath() { return requiredEnv("HANDSET"); }

RunResult runHandset(const std::vector<std::string>& args, const std::string& stdinText) {
  std::vector<std::string> argv{handsetPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, stdinText);
}

// A final newline adds no empty entry, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool hasSanitizerReport(const std::string& err) {
  for (const char* mark : {"ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer",
                           "ERROR: UndefinedBehaviorSanitizer"})
    if (err.find(mark) != std::string::npos) return true;
  return false;
}

// The whole line must match, so other lines starting with "heap:" are passed over and the first
// full summary wins.
std::optional<HeapLine> parseHeapLine(const std::string& err) {
  static const std::regex re(
      R"(^heap: allocations (\d+), failed (\d+), peak (\d+) bytes, live (\d+) blocks \((\d+) bytes\)$)");
  for (const std::string& line : lines(err)) {
    std::smatch m;
    if (std::regex_match(line, m, re))
      return HeapLine{std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), std::stoull(m[4]),
                      std::stoull(m[5])};
  }
  return std::nullopt;
}

bool decodePng(const std::string& path, Image* image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    *error = path + ": " + png.message;
    return false;
  }
  // Set between the two calls: the first fills in the file's own format, and both PNG_IMAGE_SIZE
  // and the final read go by the one requested here.
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
    *error = path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->pixels.resize(static_cast<size_t>(image->width) * image->height);
  // Three bytes become one word: 12 34 56 gives 0x123456.
  for (size_t i = 0; i < image->pixels.size(); ++i)
    image->pixels[i] =
        (uint32_t{rgb[3 * i]} << 16) | (uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
  return true;
}

namespace {

// A recursive-descent check of JSON syntax (RFC 8259), enough to tell a
// well-formed trace line from a broken one.
class JsonCheck {
 public:
  explicit JsonCheck(const std::string& s) : s_(s) {}
  // A text that does not start with '{' fails before any reason is set and is reported as
  // "malformed". Once the object is parsed, only white space may follow.
  bool object(std::string* why) {
    space();
    if (!peek('{') || !value()) return fail(why);
    space();
    if (i_ != s_.size()) {
      err_ = "text after the object";
      return fail(why);
    }
    return true;
  }

 private:
  bool fail(std::string* why) {
    *why = (err_.empty() ? "malformed" : err_) + " at offset " + std::to_string(i_);
    return false;
  }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool eat(char c) {
    space();
    if (!peek(c)) {
      err_ = std::string("expected '") + c + "'";
      return false;
    }
    ++i_;
    return true;
  }
  // Dispatches on the first character and leaves i_ just after the value; whatever follows is for
  // the caller to judge.
  bool value() {
    space();
    if (i_ >= s_.size()) {
      err_ = "value expected";
      return false;
    }
    char c = s_[i_];
    if (c == '{') return members('}', true);
    if (c == '[') return members(']', false);
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    // A prefix match is enough: in [nullx] the x is left over, and members() then refuses it when
    // it expects ']'.
    for (const char* word : {"true", "false", "null"})
      if (s_.compare(i_, std::strlen(word), word) == 0) {
        i_ += std::strlen(word);
        return true;
      }
    err_ = "value expected";
    return false;
  }
  // Handles objects and arrays alike, entered with i_ on the opening bracket. After a comma the
  // loop demands another item, so [1,] fails with "value expected" and {"a":1,} with "key
  // expected".
  bool members(char close, bool keyed) {
    ++i_;
    space();
    if (peek(close)) {
      ++i_;
      return true;
    }
    for (;;) {
      if (keyed) {
        space();
        if (!peek('"')) {
          err_ = "key expected";
          return false;
        }
        if (!string() || !eat(':')) return false;
      }
      if (!value()) return false;
      space();
      if (peek(',')) {
        ++i_;
        continue;
      }
      return eat(close);
    }
  }
  bool string() {
    ++i_;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) {
        err_ = "control character in a string";
        return false;
      }
      if (c != '\\') continue;
      // A backslash as the last character leaves the loop and is reported as an unterminated
      // string.
      if (i_ >= s_.size()) break;
      char e = s_[i_++];
      if (e == 'u') {
        // Only the four hex digits are checked, not whether surrogates come in pairs.
        for (int k = 0; k < 4; ++k, ++i_)
          if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
            err_ = "bad \\u escape";
            return false;
          }
      } else if (std::strchr("\"\\/bfnrt", e) == nullptr) {
        err_ = "bad escape";
        return false;
      }
    }
    err_ = "unterminated string";
    return false;
  }
  bool number() {
    size_t start = i_;
    if (peek('-')) ++i_;
    auto digits = [&] {
      size_t from = i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      return i_ > from;
    };
    // A leading zero stands alone. For {"a":01} the number ends after the 0, and the 1 fails as
    // "expected '}'" at offset 6.
    if (peek('0')) {
      ++i_;
    } else if (!digits()) {
      err_ = "bad number";
      return false;
    }
    if (peek('.')) {
      ++i_;
      if (!digits()) {
        err_ = "bad number";
        return false;
      }
    }
    if (peek('e') || peek('E')) {
      ++i_;
      if (peek('+') || peek('-')) ++i_;
      if (!digits()) {
        err_ = "bad number";
        return false;
      }
    }
    return i_ > start;
  }

  // A reference, so the checked text must outlive the checker.
  const std::string& s_;
  size_t i_ = 0;
  std::string err_;
};

}  // namespace

bool isJsonObject(const std::string& text, std::string* why) { return JsonCheck(text).object(why); }

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/handset-e2e-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr)
    throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
  path_ = name.data();
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closed before the check, so that an error in flushing the buffer is noticed too.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// A file that cannot be opened reads as an empty string and fails nothing by itself.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

uint64_t sweepAllocationFailures(const std::vector<std::string>& args, const std::string& script) {
  std::vector<std::string> base = args;
  base.insert(base.end(), {"--script", "-", "--heap-report"});

  RunResult first = runHandset(base, script);
  std::optional<HeapLine> heap = parseHeapLine(first.err);
  // The unharmed run must pass first, for its allocation count sets the range of the sweep.
  if (first.exitStatus != 0 || !heap || hasSanitizerReport(first.err)) {
    ADD_FAILURE() << "the scenario must pass before its allocations can be failed: "
                  << first.describe();
    return 0;
  }
  const uint64_t n = heap->allocations;
  EXPECT_GT(n, 0u) << "the scenario allocates nothing: " << first.describe();

  // Runs are independent processes: a few at a time keep the sweep short.
  const unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // Batches of jobs consecutive indices: with n = 10 and jobs = 4 they are 1 to 4, 5 to 8, and 9
  // to 10. hardware_concurrency() may return 0, hence the lower clamp.
  for (uint64_t from = 1; from <= n; from += jobs) {
    std::vector<std::future<RunResult>> batch;
    for (uint64_t i = from; i < from + jobs && i <= n; ++i) {
      std::vector<std::string> a = base;
      a.insert(a.end(), {"--fail-alloc", std::to_string(i)});
      batch.push_back(
          std::async(std::launch::async, [a, &script] { return runHandset(a, script); }));
    }
    // Results are taken in index order on this thread, so the trace names the run that each
    // failure belongs to.
    for (size_t k = 0; k < batch.size(); ++k) {
      const uint64_t i = from + k;
      RunResult r = batch[k].get();
      SCOPED_TRACE("--fail-alloc " + std::to_string(i) + " of " + std::to_string(n));
      EXPECT_EQ(r.signal, 0) << r.describe();
      EXPECT_FALSE(r.timedOut) << r.describe();
      EXPECT_FALSE(hasSanitizerReport(r.err)) << r.describe();
      EXPECT_NE(r.exitStatus, 2) << r.describe();
      EXPECT_NE(r.exitStatus, 3) << r.describe();
      EXPECT_TRUE(parseHeapLine(r.err).has_value()) << "no heap report: " << r.describe();
      for (const std::string& line : lines(r.err)) {
        // rfind with position 0 tests for a prefix. The summary line starts "heap: allocations",
        // so it does not trip this.
        EXPECT_NE(line.rfind("heap: live", 0), 0u) << r.describe();
        EXPECT_NE(line.rfind("objects: live", 0), 0u) << r.describe();
        EXPECT_NE(line.rfind("shell: ", 0), 0u) << r.describe();
      }
    }
  }
  return n;
}

void expectDefinedEnd(const RunResult& r, const std::vector<int>& allowed) {
  EXPECT_EQ(r.signal, 0) << r.describe();
  EXPECT_FALSE(r.timedOut) << r.describe();
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), r.exitStatus), allowed.end()) << r.describe();
  EXPECT_FALSE(hasSanitizerReport(r.err)) << r.describe();
  EXPECT_TRUE(parseHeapLine(r.err).has_value()) << "no heap report: " << r.describe();
  for (const std::string& line : lines(r.err)) {
    EXPECT_NE(line.rfind("heap: live", 0), 0u) << r.describe();
    EXPECT_NE(line.rfind("objects: live", 0), 0u) << r.describe();
    EXPECT_NE(line.rfind("shell: ", 0), 0u) << r.describe();
  }
}

size_t sweepHeapLimits(const std::vector<std::string>& args, const std::string& script) {
  std::vector<std::string> base = args;
  base.insert(base.end(), {"--script", "-", "--heap-report"});
  RunResult first = runHandset(base, script);
  std::optional<HeapLine> heap = parseHeapLine(first.err);
  if (first.exitStatus != 0 || !heap || hasSanitizerReport(first.err)) {
    ADD_FAILURE() << "the scenario must pass before its heap can be limited: " << first.describe();
    return 0;
  }
  // Each run's peak stays under its limit, so the walk goes down and ends;
  // the bound only guards against a heap report that does not.
  size_t tried = 0;
  // For example, a peak of 1000 leads to a limit of 999; if that run peaks at 960, the next limit
  // is 959.
  for (uint64_t peak = heap->peakBytes; peak > 1 && tried < 500; ++tried) {
    const uint64_t limit = peak - 1;
    std::vector<std::string> a = base;
    a.insert(a.end(), {"--heap-limit", std::to_string(limit)});
    RunResult r = runHandset(a, script);
    SCOPED_TRACE("--heap-limit " + std::to_string(limit));
    expectDefinedEnd(r, {0, 1});
    std::optional<HeapLine> h = parseHeapLine(r.err);
    if (!h) break;
    EXPECT_LE(h->peakBytes, limit) << r.describe();
    // A peak that did not fall would repeat the same limit, so the walk stops.
    if (h->peakBytes >= peak) break;
    peak = h->peakBytes;
  }
  EXPECT_GT(tried, 0u);
  std::printf("heap-limit sweep: %zu limits below a peak of %llu bytes\n", tried,
              static_cast<unsigned long long>(heap->peakBytes));
  return tried;
}

size_t sweepDeniedClasses(const std::vector<std::string>& args, const std::string& script,
                          const std::vector<uint32_t>& classes) {
  std::vector<std::string> base = args;
  base.insert(base.end(), {"--script", "-", "--heap-report"});
  for (uint32_t cls : classes) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", cls);
    std::vector<std::string> a = base;
    a.insert(a.end(), {"--deny-class", hex});
    RunResult r = runHandset(a, script);
    SCOPED_TRACE(std::string("--deny-class ") + hex);
    expectDefinedEnd(r, {0, 1, 2});
    // Status 2 is accepted only with an explanation on stderr.
    if (r.exitStatus == 2) {
      EXPECT_NE(r.err.find("class"), std::string::npos) << r.describe();
    }
  }
  return classes.size();
}

void expectCleanExit(const RunResult& r) {
  EXPECT_EQ(r.exitStatus, 0) << r.describe();
  EXPECT_FALSE(hasSanitizerReport(r.err)) << r.describe();
  std::optional<HeapLine> heap = parseHeapLine(r.err);
  // ASSERT leaves only this function, before heap is dereferenced; the calling test carries on.
  ASSERT_TRUE(heap.has_value()) << r.describe();
  EXPECT_EQ(heap->liveBlocks, 0u) << r.describe();
  EXPECT_EQ(r.err.find("objects: live"), std::string::npos) << r.describe();
}

}  // namespace e2e
