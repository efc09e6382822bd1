// tests/common/wine_capture.h: playback under Wine, captured: Wine's wave-out plays into its ALSA
// driver, whose default PCM a test points at ALSA's file plugin over its null plugin.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvr::test::wine {

// Wine's own export that names the Windows path of a host file; absent on Windows itself.
using DosNameFn = wchar_t*(__cdecl*)(const char*);

inline DosNameFn dos_name_function() {
  return reinterpret_cast<DosNameFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_dos_file_name")));
}

inline std::wstring dos_name(const std::string& unix_path) {
  wchar_t* name = dos_name_function()(unix_path.c_str());
  if (name == nullptr) return L"";
  std::wstring out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Where a capture goes, or why there is none here (then path is empty).
struct Capture {
  std::wstring path;
  std::string skip;
};

// Writes, at ALSA_CONFIG_PATH (a host path that CTest gives), a configuration whose default PCM
// writes into a capture file named after `tag`, and has Wine use its ALSA driver in this
// prefix, not a sound server it might find. Wine's driver reads the configuration when the
// device is first opened, so this comes before that; CTest runs the tests that share the
// configuration one at a time.
inline Capture start_capture(const std::string& tag) {
  if (dos_name_function() == nullptr) {
    return {L"", "not under Wine: playback into ALSA's file plugin is tested there only"};
  }
  char config[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("ALSA_CONFIG_PATH", config, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {L"", "ALSA_CONFIG_PATH is not set (run through CTest)"};
  const std::string capture_unix = std::string(config) + "." + tag + ".raw";
  Capture capture{dos_name(capture_unix), ""};
  const std::wstring config_path = dos_name(config);
  if (capture.path.empty() || config_path.empty()) return {L"", "Wine names no Windows path"};
  _wremove(capture.path.c_str());
  std::ofstream conf(std::filesystem::path(config_path), std::ios::trunc);
  conf << "pcm.!default {\n"
          "  type file\n"
          "  slave.pcm { type null }\n"
          "  file \""
       << capture_unix
       << "\"\n"
          "  format \"raw\"\n"
          "}\n";
  conf.close();
  HKEY drivers = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Drivers", 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &drivers, nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(drivers, "Audio", 0, REG_SZ, reinterpret_cast<const BYTE*>("alsa"), 5);
    RegCloseKey(drivers);
  }
  return capture;
}

inline std::vector<std::uint8_t> read_capture(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kvr::test::wine
