// Helpers for the language-model tests: a private temporary folder per test
// program, writing text files and gzip/bzip2 copies of them, and the paths of
// the project's and the shared fixtures. Test-only; one thread.
#pragma once

#include <bzlib.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace lmtest {

// Removed with everything in it when the test program exits.
inline std::string TempDir() {
  struct Dir {
    Dir() {
      char pattern[] = "/tmp/vantrel-lm-test-XXXXXX";
      if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
      path = pattern;
    }
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  };
  static const Dir dir;
  return dir.path;
}

inline std::string WriteFile(const std::string &name, const std::string &bytes) {
  const std::string path = TempDir() + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string Gzip(const std::string &bytes) {
  z_stream s{};
  if (deflateInit2(&s, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&s, bytes.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef *>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline std::string Bzip2(const std::string &bytes) {
  unsigned int size = static_cast<unsigned int>(bytes.size() * 1.02 + 600);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(&out[0], &size, const_cast<char *>(bytes.data()), static_cast<unsigned>(bytes.size()),
                               9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2");
  out.resize(size);
  return out;
}

inline std::string DataPath(const std::string &name) { return std::string(VANTREL_TEST_DATA) + "/lm/" + name; }

// Empty when the shared fixtures are not beside the checkout.
inline std::string SharedFixtures() {
  struct stat st;
  const std::string dir = VANTREL_SHARED_FIXTURES;
  return stat((dir + "/fixtures.tsv").c_str(), &st) == 0 ? dir : std::string();
}

}  // namespace lmtest
