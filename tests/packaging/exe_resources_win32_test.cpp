// What Windows reads from each exe that ships, read with Windows' own API (under Wine): the
// manifest as the loader takes it (an activation context made from the exe's manifest resource,
// queried for its run level, its supported systems and its settings, and the common controls it
// binds), the version resource as Explorer's Properties read it, and the icon, which must be the
// build's one .ico in every exe. A package is its launcher with the archive appended: the
// packages are read too, as that is what a technician's Explorer shows.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "win32_text.h"

namespace flash_migration::testing {
namespace {

constexpr const char* kProductName = "Velmora Legacy to Dravon Migration Tool";
// Windows 10's identifier, which Windows 11 kept.
const GUID kWindows10 = {
    0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};

struct Exe {
  const char* what;
  const char* path;
  const char* description;
  const char* file_name;
  bool dpi_aware;        // false: Qt sets the awareness itself
  bool common_controls;  // version 6, for a MessageBoxW
};

const Exe kExes[] = {
    {"console program, as it ships", CONSOLE_PROGRAM,
     "Velmora Legacy to Dravon Migration Tool, console program", "flash_migration.exe", true,
     false},
    {"desktop program, as it ships", DESKTOP_PROGRAM, "Velmora Legacy to Dravon Migration Tool",
     "flash_migration_gui.exe", false, false},
    {"console launcher", CONSOLE_LAUNCHER,
     "Velmora Legacy to Dravon Migration Tool, console package", "flash_migration.exe", true,
     false},
    {"desktop launcher", DESKTOP_LAUNCHER,
     "Velmora Legacy to Dravon Migration Tool, desktop package", "flash_migration_gui.exe", true,
     true},
    {"console package", CONSOLE_PACKAGE, "Velmora Legacy to Dravon Migration Tool, console package",
     "flash_migration.exe", true, false},
    {"desktop package", DESKTOP_PACKAGE, "Velmora Legacy to Dravon Migration Tool, desktop package",
     "flash_migration_gui.exe", true, true},
};

void PrintTo(const Exe& exe, std::ostream* out) { *out << exe.what << " (" << exe.path << ")"; }

std::wstring wide(const std::string& text) { return utf8_to_wide(text).value(); }
std::string narrow(const std::wstring& text) { return wide_to_utf8(text).value(); }

class ActivationContext {
 public:
  explicit ActivationContext(const std::string& exe) {
    const std::wstring path = wide(exe);
    ACTCTXW request{};
    request.cbSize = sizeof(request);
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);  // CREATEPROCESS_MANIFEST_RESOURCE_ID
    handle_ = CreateActCtxW(&request);
    error_ = GetLastError();
  }
  ~ActivationContext() {
    if (handle_ != INVALID_HANDLE_VALUE) ReleaseActCtx(handle_);
  }
  ActivationContext(const ActivationContext&) = delete;
  ActivationContext& operator=(const ActivationContext&) = delete;

  HANDLE handle() const { return handle_; }
  DWORD error() const { return error_; }

  // A windowsSettings value of the manifest, as the system reads it; nullopt when it has none.
  std::optional<std::string> setting(const wchar_t* schema, const wchar_t* name) const {
    wchar_t value[64] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, handle_, schema, name, value, 64, &written)) return std::nullopt;
    return narrow(value);
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD error_ = 0;
};

// The identities of the assemblies the context binds besides the program's own, as the system
// resolved them (name, version, key).
std::vector<std::string> bound_assemblies(const ActivationContext& context) {
  // The answer holds the paths of the manifest after the record: asked for its size first.
  SIZE_T size = 0;
  QueryActCtxW(0, context.handle(), nullptr, ActivationContextDetailedInformation, nullptr, 0,
               &size);
  std::vector<char> answer(std::max<SIZE_T>(size, sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION)));
  if (!QueryActCtxW(0, context.handle(), nullptr, ActivationContextDetailedInformation,
                    answer.data(), answer.size(), nullptr))
    return {"<no details>"};
  ACTIVATION_CONTEXT_DETAILED_INFORMATION details;
  std::memcpy(&details, answer.data(), sizeof(details));
  std::vector<std::string> names;
  // Index 1 is the program's own manifest.
  for (DWORD index = 2; index <= details.ulAssemblyCount; ++index) {
    SIZE_T needed = 0;
    QueryActCtxW(0, context.handle(), &index, AssemblyDetailedInformationInActivationContext,
                 nullptr, 0, &needed);
    std::vector<char> buffer(needed + sizeof(ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION));
    if (!QueryActCtxW(0, context.handle(), &index, AssemblyDetailedInformationInActivationContext,
                      buffer.data(), buffer.size(), nullptr))
      return {"<no assembly " + std::to_string(index) + ">"};
    const auto* assembly =
        reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
    names.push_back(narrow(std::wstring(assembly->lpAssemblyEncodedAssemblyIdentity,
                                        assembly->ulEncodedAssemblyIdentityLength / 2)));
  }
  return names;
}

std::string version_string(const std::vector<char>& block, const char* name) {
  const std::wstring key = L"\\StringFileInfo\\040904B0\\" + wide(name);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return "<none>";
  return narrow(static_cast<const wchar_t*>(value));
}

// The images of an .ico file, in its order, as (width, bytes); 0 for a width means 256.
std::vector<std::pair<int, std::string>> ico_images(const std::string& ico) {
  std::vector<std::pair<int, std::string>> images;
  const auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(ico.at(at))) |
           static_cast<unsigned>(static_cast<unsigned char>(ico.at(at + 1))) << 8;
  };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  for (unsigned i = 0; i < u16(4); ++i) {
    const size_t entry = 6 + 16 * i;
    images.emplace_back(static_cast<unsigned char>(ico.at(entry)),
                        ico.substr(u32(entry + 12), u32(entry + 8)));
  }
  return images;
}

// The icon groups of a module, and the images of the first, read from its resources.
struct ModuleIcons {
  std::vector<std::wstring> groups;
  std::vector<std::pair<int, std::string>> images;
};

BOOL CALLBACK collect_group(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  auto* groups = reinterpret_cast<std::vector<std::wstring>*>(out);
  groups->push_back(IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name))
                                         : std::wstring(name));
  return TRUE;
}

std::string resource_bytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const char* data = static_cast<const char*>(LockResource(loaded));
  return data == nullptr ? std::string() : std::string(data, SizeofResource(module, found));
}

#pragma pack(push, 2)
struct GroupEntry {  // GRPICONDIRENTRY
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

ModuleIcons icons_of(HMODULE module) {
  ModuleIcons icons;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, collect_group,
                     reinterpret_cast<LONG_PTR>(&icons.groups));
  if (icons.groups.empty()) return icons;
  const std::string group = resource_bytes(module, icons.groups[0].c_str(), MAKEINTRESOURCEW(14));
  if (group.size() < 6) return icons;
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, 2);
  for (WORD i = 0; i < count && 6 + (i + 1) * sizeof(GroupEntry) <= group.size(); ++i) {
    GroupEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof(GroupEntry), sizeof(entry));
    icons.images.emplace_back(entry.width, resource_bytes(module, MAKEINTRESOURCEW(entry.id),
                                                          MAKEINTRESOURCEW(3) /* RT_ICON */));
  }
  return icons;
}

class ExeResources : public ::testing::TestWithParam<Exe> {};

TEST_P(ExeResources, ManifestAsTheLoaderReadsIt) {
  const Exe& exe = GetParam();
  const ActivationContext context(exe.path);
  ASSERT_NE(context.handle(), INVALID_HANDLE_VALUE)
      << "the system refuses the manifest of " << exe.path << ": error " << context.error();

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level{};
  ASSERT_TRUE(QueryActCtxW(0, context.handle(), nullptr, RunlevelInformationInActivationContext,
                           &run_level, sizeof(run_level), nullptr));
  EXPECT_EQ(run_level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_FALSE(run_level.UiAccess);

  // A count, then that many elements, each an identifier and its kind; the elements' layout grew
  // between SDKs, so the identifier is looked for in the answer's bytes.
  alignas(8) char buffer[512] = {};
  SIZE_T needed = 0;
  ASSERT_TRUE(QueryActCtxW(0, context.handle(), nullptr,
                           CompatibilityInformationInActivationContext, buffer, sizeof(buffer),
                           &needed));
  DWORD elements = 0;
  std::memcpy(&elements, buffer, sizeof(elements));
  EXPECT_GE(elements, 1u);
  const std::string answer(buffer, std::min<SIZE_T>(needed, sizeof(buffer)));
  const bool windows10 = answer.find(std::string(reinterpret_cast<const char*>(&kWindows10),
                                                 sizeof(GUID))) != std::string::npos;
  EXPECT_TRUE(windows10) << "no supportedOS for Windows 10 and 11";

  const wchar_t* const settings2016 = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
  const wchar_t* const settings2005 = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
  EXPECT_EQ(context.setting(settings2016, L"longPathAware"), "true");
  if (exe.dpi_aware) {
    EXPECT_EQ(context.setting(settings2016, L"dpiAwareness"), "PerMonitorV2");
    EXPECT_EQ(context.setting(settings2005, L"dpiAware"), "true/pm");
  } else {
    // Qt sets per-monitor awareness itself, and warns when a manifest did first.
    EXPECT_EQ(context.setting(settings2016, L"dpiAwareness"), std::nullopt);
    EXPECT_EQ(context.setting(settings2005, L"dpiAware"), std::nullopt);
  }
  const std::vector<std::string> bound = bound_assemblies(context);
  if (exe.common_controls) {
    ASSERT_EQ(bound.size(), 1u) << ::testing::PrintToString(bound);
    EXPECT_NE(bound[0].find("Microsoft.Windows.Common-Controls"), std::string::npos) << bound[0];
    EXPECT_NE(bound[0].find("6.0."), std::string::npos) << bound[0];
  } else {
    EXPECT_EQ(bound, std::vector<std::string>{});
  }
}

TEST_P(ExeResources, VersionAsExplorerShowsIt) {
  const Exe& exe = GetParam();
  const std::wstring path = wide(exe.path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "no version resource in " << exe.path;
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  EXPECT_EQ(version_string(block, "ProductName"), kProductName);
  EXPECT_EQ(version_string(block, "FileDescription"), exe.description);
  EXPECT_EQ(version_string(block, "FileVersion"), FLASH_MIGRATION_VERSION);
  EXPECT_EQ(version_string(block, "ProductVersion"), FLASH_MIGRATION_VERSION);
  EXPECT_EQ(version_string(block, "OriginalFilename"), exe.file_name);

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The numbers Explorer sorts and compares by: major.minor.patch.0 of the same version.
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, FLASH_MIGRATION_VERSION);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_P(ExeResources, TheOneProgramIcon) {
  const Exe& exe = GetParam();
  const std::wstring path = wide(exe.path);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << exe.path << ": error " << GetLastError();
  const ModuleIcons icons = icons_of(module);
  // The shell shows the first group; Qt's windows take IDI_ICON1.
  EXPECT_EQ(icons.groups, std::vector<std::wstring>{L"IDI_ICON1"});
  const auto expected = ico_images(read_file(ICON_FILE));
  ASSERT_EQ(expected.size(), 7u);  // 16, 24, 32, 48, 64, 128 and 256 pixels
  ASSERT_EQ(icons.images.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(icons.images[i].first, expected[i].first) << "image " << i;
    EXPECT_TRUE(icons.images[i].second == expected[i].second)
        << "image " << i << " differs from the .ico's";
  }
  // And the shell's own way to it, at the size of a desktop's icon.
  HICON icon = static_cast<HICON>(LoadImageW(module, L"IDI_ICON1", IMAGE_ICON, 32, 32, 0));
  EXPECT_NE(icon, nullptr);
  if (icon != nullptr) DestroyIcon(icon);
  FreeLibrary(module);
}

INSTANTIATE_TEST_SUITE_P(Shipped, ExeResources, ::testing::ValuesIn(kExes),
                         [](const ::testing::TestParamInfo<Exe>& info) {
                           std::string name = info.param.what;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace flash_migration::testing
