/*
 * Finds the library file for a plug-in type and checks that a loaded library exports a given
 * alias. findLibraryPath() reads the type's library_path parameter, and for a bare name tries
 * several spellings in each search directory. libraryExportsAlias() takes the address that the
 * dynamic linker gives for a symbol and compares it with the alias section found in the ELF
 * headers on disk.
 */
#include "robot/plugin_loader_helper.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "robot/log.h"

namespace robot {
namespace {

namespace fs = boost::filesystem;

constexpr const char* kPluginPathVariable = "TAVREL_PLUGIN_PATH";
// Must equal the section name in which BOOST_DLL_ALIAS places its variables by default.
constexpr const char* kAliasSection = "boostdll";

struct AddressRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// Where the library file places its alias section, relative to its load address. Read from the
// section headers, which strip keeps (unlike the symbol table). Empty when there is no such section.
AddressRange aliasSectionOf(const char* file) {
  std::ifstream in(file, std::ios::binary);
  ElfW(Ehdr) header{};
  // Refuses a file that is too short, is not ELF or has an unexpected section header size; the
  // last test also refuses a file with no sections, so the index used below is within bounds.
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_shentsize != sizeof(ElfW(Shdr)) ||
      header.e_shstrndx >= header.e_shnum) {
    return {};
  }
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  in.seekg(static_cast<std::streamoff>(header.e_shoff));
  in.read(reinterpret_cast<char*>(sections.data()),
          static_cast<std::streamsize>(sections.size() * sizeof(ElfW(Shdr))));
  const ElfW(Shdr)& names_section = sections[header.e_shstrndx];
  std::string names(names_section.sh_size, '\0');
  in.seekg(static_cast<std::streamoff>(names_section.sh_offset));
  in.read(names.data(), static_cast<std::streamsize>(names.size()));
  // One check covers all reads, since a stream that has failed stays failed.
  if (!in) return {};
  for (const auto& section : sections) {
    if (section.sh_name < names.size() && std::strcmp(names.c_str() + section.sh_name, kAliasSection) == 0) {
      return {section.sh_addr, section.sh_addr + section.sh_size};
    }
  }
  return {};
}

bool isRegularFile(const fs::path& path) {
  boost::system::error_code error;
  return fs::is_regular_file(path, error);
}

std::vector<std::string> splitPathList(const std::string& list) {
  std::vector<std::string> directories;
  std::string directory;
  std::istringstream stream(list);
  while (std::getline(stream, directory, ':')) {
    if (!directory.empty()) directories.push_back(directory);
  }
  return directories;
}

// The plug-ins are built and installed beside the platform library, so its own directory finds them
// in the build tree and in any install prefix.
std::string platformLibraryDirectory() {
  boost::system::error_code error;
  const fs::path location = boost::dll::this_line_location(error);
  return error ? std::string() : location.parent_path().string();
}

// Fails, with a line saying why, when the working directory has been removed since the start.
std::string absolutePath(const fs::path& path) {
  boost::system::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (!error) return absolute.string();
  log_error("robot: could not make the library path '%s' absolute: %s", path.string().c_str(),
            error.message().c_str());
  return std::string();
}

std::vector<std::string> candidateFileNames(const std::string& name) {
  const bool has_prefix = name.compare(0, 3, "lib") == 0;
  // The length test keeps size() - 3 from wrapping on short names.
  const bool has_suffix = name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
  // For "foo" the order is foo, libfoo.so, foo.so, libfoo; "libfoo" gives libfoo, libfoo.so;
  // "libfoo.so" stays alone.
  std::vector<std::string> names{name};
  if (!has_prefix && !has_suffix) names.push_back("lib" + name + ".so");
  if (!has_suffix) names.push_back(name + ".so");
  if (!has_prefix) names.push_back("lib" + name);
  return names;
}

}  // namespace

PluginLoaderHelper::PluginLoaderHelper(const NodeHandle& node, const std::string& extra_directory)
    : node_(node), extra_directory_(extra_directory) {}

// The order is the priority: directories from the environment variable, then the extra one, then
// the platform library's own.
std::vector<std::string> PluginLoaderHelper::searchDirectories() const {
  const char* from_environment = std::getenv(kPluginPathVariable);
  std::vector<std::string> directories = splitPathList(from_environment ? from_environment : "");
  if (!extra_directory_.empty()) directories.push_back(extra_directory_);
  const std::string own_directory = platformLibraryDirectory();
  if (!own_directory.empty()) directories.push_back(own_directory);
  return directories;
}

std::string PluginLoaderHelper::findLibraryPath(const std::string& type) const {
  std::string configured;
  node_.getParam(type + "/library_path", configured, std::string());
  if (configured.empty()) return std::string();

  const fs::path path(configured);
  // An absolute path is returned without a look at the disk; a relative one with a directory part
  // must name an existing file exactly, without the spellings tried below.
  if (path.is_absolute()) return configured;
  if (path.has_parent_path()) return isRegularFile(path) ? absolutePath(path) : std::string();

  // Directories form the outer loop, so any spelling in an earlier directory wins over the exact
  // name in a later one.
  for (const auto& directory : searchDirectories()) {
    for (const auto& file_name : candidateFileNames(configured)) {
      const fs::path candidate = fs::path(directory) / file_name;
      if (isRegularFile(candidate)) return candidate.string();
    }
  }
  return std::string();
}

bool libraryExportsAlias(void* handle, const std::string& name) {
  const void* symbol = ::dlsym(handle, name.c_str());
  link_map* map = nullptr;
  if (symbol == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
  const AddressRange section = aliasSectionOf(map->l_name);
  const auto address = reinterpret_cast<std::uintptr_t>(symbol) - map->l_addr;
  // dlsym also searches the library's dependencies and finds ordinary symbols, so the whole
  // pointer must lie in the alias section. With 8-byte pointers and a section from 0x4000 to
  // 0x4010, 0x4008 passes and 0x400c does not. A file without such a section gives the empty range
  // 0 to 0.
  return address >= section.begin && address + sizeof(void*) <= section.end;
}

}  // namespace robot
