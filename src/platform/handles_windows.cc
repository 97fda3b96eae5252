/*
 * Hidden windows whose messages reach an object: HiddenWindow passes self as the creation
 * parameter, KeepOwner stores it in the user data when WM_NCCREATE arrives, and Owner reads it
 * back from there.
 */
#include "platform/handles_windows.h"

namespace platform::win {

HWND HiddenWindow(const wchar_t* cls, WNDPROC proc, void* self, const std::wstring& title, DWORD exStyle,
                  DWORD style) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.lpszClassName = cls;
  RegisterClassExW(&wc);  // fails harmlessly when already registered
  return CreateWindowExW(exStyle, cls, title.c_str(), style, 0, 0, 0, 0, nullptr, nullptr, inst, self);
}

void KeepOwner(HWND w, UINT msg, LPARAM lp) {
  if (msg != WM_NCCREATE) return;
  auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
  SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
}

}  // namespace platform::win
