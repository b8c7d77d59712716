// Helpers for the language-model tests: a private temporary folder per test
// program, writing text files and gzip/bzip2 copies of them, reading the
// fixtures' tab-separated tables, the paths of the project's and the reference
// fixtures, running the lm_query tool, and a vocabulary collector. Test-only;
// one thread.
#pragma once

#include <bzlib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lm/enumerate_vocab.h"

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

// The fields of every line that is neither empty nor a '#' comment.
inline std::vector<std::vector<std::string>> ReadTsv(const std::string &path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(fields);
  }
  return rows;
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

// The reference models and answers kept in tests/data/lm-fixtures.
inline std::string LmFixtures() { return VANTREL_LM_FIXTURES; }

// Whether the fixture table is there, for a test to fail on when it is not.
inline bool LmFixturesPresent() {
  struct stat st;
  return stat((LmFixtures() + "/fixtures.tsv").c_str(), &st) == 0;
}

// The lm_query tool of this build; null when the benchmarks are not built.
inline const char *LmQueryTool() {
#ifdef VANTREL_LM_QUERY
  return VANTREL_LM_QUERY;
#else
  return nullptr;
#endif
}

// Runs lm_query with args, standard output to out_file (also returned in out)
// and standard error to out_file + ".err". Returns the exit status, -1 when
// the tool did not exit normally.
inline int RunLmQuery(const std::vector<std::string> &args, const std::string &out_file, std::string &out) {
  if (!LmQueryTool()) throw std::runtime_error("lm_query is not built");
  const auto quote = [](const std::string &s) { return "'" + s + "'"; };
  std::string command = quote(LmQueryTool());
  for (const std::string &arg : args) command += " " + quote(arg);
  command += " > " + quote(out_file) + " 2> " + quote(out_file + ".err");
  const int status = std::system(command.c_str());
  out = ReadFile(out_file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every word the loader hands to the vocabulary callback, in call order.
using VocabCollector = lm::RecordedVocab;

}  // namespace lmtest
