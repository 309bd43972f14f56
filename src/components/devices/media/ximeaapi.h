// The few calls of the Ximea camera library the Ximea component makes, loaded at run time
// through the "Ximea Library" setting (never linked). Return 0 on success.
#pragma once
#include <cstdint>

namespace ximea {

using Handle = void*;

// The image record: our declaration of the fields the component reads; `size` is set to
// sizeof(Image) before each call.
struct Image {
  uint32_t size = 0;
  void* bp = nullptr;       // the library's picture buffer
  uint32_t bpSize = 0;
  int32_t frm = 0;          // 0 mono 8, 1 mono 16, 2 RGB 24, 3 RGB 32
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t nframe = 0;
  uint32_t tsSec = 0, tsUSec = 0;
  uint32_t gpiLevel = 0;
};

using OpenDeviceFn = int (*)(uint32_t index, Handle* handle);
using CloseDeviceFn = int (*)(Handle handle);
// type: 0 integer, 1 float.
using SetParamFn = int (*)(Handle handle, const char* name, void* value, uint32_t size, int type);
using GetImageFn = int (*)(Handle handle, uint32_t timeoutMs, Image* image);

}  // namespace ximea
