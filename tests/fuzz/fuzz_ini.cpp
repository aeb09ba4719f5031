// The INI reader: the input is the settings file; a few keys and the section list are read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "file_io.h"
#include "profile.h"
#include "utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/pw-fuzz-ini-" + std::to_string(::getpid()) + ".ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const std::wstring file = pw::utf8ToWide(path);
  wchar_t buf[256];
  for (const wchar_t* section : {L"scan", L"Scan", L""})
    for (const wchar_t* key : {L"path", L"pattern", L"idx", L""}) {
      GetPrivateProfileStringW(section, key, L"none", buf, 256, file.c_str());
      GetPrivateProfileStringW(section, key, L"none", buf, 1, file.c_str());
      GetPrivateProfileIntW(section, key, -7, file.c_str());
    }
  return 0;
}
