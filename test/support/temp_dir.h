#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tavrel_test {

// A fresh directory under the system's temp directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrel_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes a file (creating parent directories) and returns its full path.
  std::string write(const std::string& relative, const std::string& content = "") const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << content;
    return file.string();
  }

  std::string makeDirectory(const std::string& relative) const {
    const std::filesystem::path directory = path_ / relative;
    std::filesystem::create_directories(directory);
    return directory.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tavrel_test
