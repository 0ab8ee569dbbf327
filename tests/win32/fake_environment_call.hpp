#pragma once

// What the stand-in loader (fake_environment_loader.cpp) saw of its last environment request.
// Plain data, so it crosses the DLL boundary as it is.

#include <windows.h>

inline constexpr int kFakeTextSize = 1024;

struct FakeEnvironmentCall {
  bool called;
  bool browser_folder_given;
  wchar_t data_folder[kFakeTextSize];
  bool data_folder_existed;  // as a folder, when the loader was asked
  bool handler_given;
  bool options_given;
  wchar_t arguments[kFakeTextSize];
  wchar_t language[kFakeTextSize];
  wchar_t target_version[kFakeTextSize];
  bool strings_from_task_allocator;
  bool single_sign_on;
  HRESULT newer_options_answer;  // QueryInterface for ICoreWebView2EnvironmentOptions2
  bool newer_options_cleared;    // and its out pointer set to null
};

using FakeEnvironmentCallFunction = void(__cdecl*)(FakeEnvironmentCall* call);
