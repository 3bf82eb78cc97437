// The floor of the batch benchmark: one process that lists the current directory and copies
// every file whose name ends in ".FROM" to the same name ending in ".TO", reading each file whole
// and writing it in one piece (open, fstat, read, create, write, close, close). No tool that
// reads and writes every file once can beat it on one thread.
//
// With THREADS above 1, that many threads take the listed files in turn, each with a buffer of its
// own: the reference for tools that spread a run over the processors (what the disk and the page
// cache give to work in parallel). With 1 (the default) no thread is started.
//
//   copy_floor FROM TO [THREADS]        e.g. copy_floor scr mes 4
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBufferSize = 1 << 20;

unsigned char buffer[kBufferSize];

bool Copy(const char* from, const std::string& to, unsigned char* into) {
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || st.st_size > static_cast<off_t>(kBufferSize)) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  if (::read(in, into, size) != static_cast<ssize_t>(size)) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return false;
  if (::write(out, into, size) != static_cast<ssize_t>(size)) return false;
  return ::close(out) == 0 && ::close(in) == 0;
}

std::string OutputName(const std::string& name, size_t suffix, const std::string& to) {
  return name.substr(0, name.size() - suffix + 1) + to;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: copy_floor FROM TO [THREADS]\n");
    return 2;
  }
  const std::string from = std::string(".") + argv[1];
  const std::string to = argv[2];
  const long threads = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 1;
  if (threads < 1 || threads > 1024) {
    std::fprintf(stderr, "copy_floor: THREADS must be 1 to 1024\n");
    return 2;
  }
  // The list is taken whole first, as the tools do, so the copies are never picked up.
  std::vector<std::string> names;
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return 1;
  while (const dirent* entry = ::readdir(dir)) {
    const size_t length = std::strlen(entry->d_name);
    if (length > from.size() && entry->d_name[0] != '.' &&
        std::strcmp(entry->d_name + length - from.size(), from.c_str()) == 0) {
      names.emplace_back(entry->d_name, length);
    }
  }
  ::closedir(dir);
  if (threads == 1) {
    for (const std::string& name : names) {
      if (!Copy(name.c_str(), OutputName(name, from.size(), to), buffer)) {
        std::perror(name.c_str());
        return 1;
      }
    }
    return 0;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    const auto own = std::make_unique<unsigned char[]>(kBufferSize);
    for (size_t k = next++; k < names.size() && !failed; k = next++) {
      if (!Copy(names[k].c_str(), OutputName(names[k], from.size(), to), own.get())) {
        std::perror(names[k].c_str());
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  for (long t = 0; t < threads; ++t)
    pool.emplace_back(work);
  for (std::thread& thread : pool)
    thread.join();
  return failed ? 1 : 0;
}
