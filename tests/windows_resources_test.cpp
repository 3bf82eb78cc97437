// The resources of the Windows programs, read through the system's own calls: exactly one
// application manifest where the loader looks for it (type 24, id 1) with the settings the
// programs rely on, and version information with this build's version. Windows builds only.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Not in the lean set.
#include <gtest/gtest.h>
#include <winver.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Program {
  const char* name;
  const char* description;
  const char* file;  // the file's name
  DWORD type;        // VFT_APP or VFT_DLL
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would show the struct's
// raw bytes.
void PrintTo(const Program& program, std::ostream* os) {
  *os << program.name;
}

// The build puts the programs and mes.dll beside the test programs.
std::string ProgramPath(const char* name) {
  std::string path(MAX_PATH, '\0');
  const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  path.resize(path.find_last_of("\\/") + 1);
  return path + name;
}

// FILEVERSION's four numbers from "1.2.3": the parts left out are 0.
std::vector<unsigned> VersionNumbers(const char* version) {
  std::vector<unsigned> numbers(4, 0);
  // Scanning stops at the first part that is missing, so "1.2.3" fills three numbers and gives {1,
  // 2, 3, 0}.
  std::sscanf(version, "%u.%u.%u.%u", &numbers[0], &numbers[1], &numbers[2], &numbers[3]);
  return numbers;
}

// A resource's name as a resource script writes it: "#1" for the number 1.
BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR names) {
  std::string entry;
  // A numeric id travels in the pointer's own value, so it must not be read as a string.
  if (IS_INTRESOURCE(name)) {
    entry = '#';
    entry += std::to_string(reinterpret_cast<ULONG_PTR>(name));
  } else {
    entry = name;
  }
  // The enumeration hands the caller's vector through as an integer.
  reinterpret_cast<std::vector<std::string>*>(names)->push_back(entry);
  // TRUE keeps the enumeration going; stopping here would hide a second manifest.
  return TRUE;
}

// Called once for each language of one resource, since the same type and id can exist in several.
BOOL CALLBACK CountLanguage(HMODULE, LPCSTR, LPCSTR, WORD, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

class WindowsResources : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    path_ = ProgramPath(GetParam().file);
    module_ = ::LoadLibraryExA(path_.c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << path_ << ": error " << ::GetLastError();
  }

  void TearDown() override {
    // GoogleTest calls this even after a fatal failure in SetUp, when the handle is still null.
    if (module_ != nullptr) ::FreeLibrary(module_);
  }

  // The value of a version string, "" when there is none.
  std::string VersionString(const std::vector<char>& info, const std::string& key) {
    // The block's name is language and code page in hex: 0409, then 04B0, which is 1200.
    const std::string query = "\\StringFileInfo\\040904B0\\" + key;
    char* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr) {
      return "";
    }
    // The value points into info, so the caller gets a copy.
    return std::string(value);
  }

  std::string path_;
  HMODULE module_ = nullptr;
};

TEST_P(WindowsResources, OneManifestWithTheProgramsSettings) {
  std::vector<std::string> names;
  if (GetParam().type == VFT_DLL) {
    // A library takes the manifest of the process that loads it.
    ::EnumResourceNamesA(module_, RT_MANIFEST, CollectName, reinterpret_cast<LONG_PTR>(&names));
    EXPECT_EQ(names, std::vector<std::string>{});
    return;
  }
  ::EnumResourceNamesA(module_, RT_MANIFEST, CollectName, reinterpret_cast<LONG_PTR>(&names));
  // Only this one: a second manifest (a toolchain's default, say) would leave the choice open.
  ASSERT_EQ(names, std::vector<std::string>{"#1"});
  int languages = 0;
  ::EnumResourceLanguagesA(module_, RT_MANIFEST, MAKEINTRESOURCEA(1), CountLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
  EXPECT_EQ(languages, 1);

  const HRSRC found = ::FindResourceA(module_, MAKEINTRESOURCEA(1), RT_MANIFEST);
  ASSERT_NE(found, nullptr);
  const HGLOBAL loaded = ::LoadResource(module_, found);
  ASSERT_NE(loaded, nullptr);
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                             ::SizeofResource(module_, found));
  for (
      const char* setting : {
          R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
          R"(<supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>)",  // Vista
          R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)",  // 7
          R"(<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>)",  // 8
          R"(<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>)",  // 8.1
          R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",  // 10 and 11
          R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
          R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)",
      }) {
    EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
  }
}

TEST_P(WindowsResources, VersionInformationOfThisBuild) {
  const Program& program = GetParam();
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path_.c_str(), &handle);
  ASSERT_GT(size, 0u) << "error " << ::GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoA(path_.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const std::vector<unsigned> numbers = VersionNumbers(MES_VERSION);
  const DWORD high = MAKELONG(numbers[1], numbers[0]);
  const DWORD low = MAKELONG(numbers[3], numbers[2]);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, program.type);

  // The strings are found under the language and code page that the translation table names.
  WORD* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 2 * sizeof(WORD));
  EXPECT_EQ(translation[0], 0x409);
  EXPECT_EQ(translation[1], 1200);

  const std::string name = program.name;
  EXPECT_EQ(VersionString(info, "ProductName"), "MES tools");
  EXPECT_EQ(VersionString(info, "FileDescription"), program.description);
  EXPECT_EQ(VersionString(info, "OriginalFilename"), program.file);
  EXPECT_EQ(VersionString(info, "InternalName"), name);
  EXPECT_EQ(VersionString(info, "FileVersion"), MES_VERSION);
  EXPECT_EQ(VersionString(info, "ProductVersion"), MES_VERSION);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, WindowsResources,
    ::testing::Values(Program{"mescomp2", "MES packer, second generation", "mescomp2.exe", VFT_APP},
                      Program{"mescomp", "MES packer, first generation", "mescomp.exe", VFT_APP},
                      Program{"mesexpand", "MES unpacker", "mesexpand.exe", VFT_APP},
                      Program{"mes", "MES coders library", "mes.dll", VFT_DLL}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
