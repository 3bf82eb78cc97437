// The floor of the batch benchmark: one process that lists the current directory and copies
// every file whose name ends in ".FROM" to the same name ending in ".TO", reading each file whole
// and writing it in one piece (open, fstat, read, create, write, close, close). No tool that
// reads and writes every file once can beat it.
//
//   copy_floor FROM TO        e.g. copy_floor scr mes
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

unsigned char buffer[1 << 20];

bool Copy(const char* from, const std::string& to) {
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || st.st_size > static_cast<off_t>(sizeof buffer)) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  if (::read(in, buffer, size) != static_cast<ssize_t>(size)) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return false;
  if (::write(out, buffer, size) != static_cast<ssize_t>(size)) return false;
  return ::close(out) == 0 && ::close(in) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_floor FROM TO\n");
    return 2;
  }
  const std::string from = std::string(".") + argv[1];
  const std::string to = argv[2];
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
  for (const std::string& name : names) {
    if (!Copy(name.c_str(), name.substr(0, name.size() - from.size() + 1) + to)) {
      std::perror(name.c_str());
      return 1;
    }
  }
  return 0;
}
