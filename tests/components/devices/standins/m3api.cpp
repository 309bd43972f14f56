// Stand-in of the Ximea camera library: every call logged ("xiSetParam(<h>,<name>,i:<v>)" or
// "f:<v>"); xiGetImage hands out a picture of the format last set ("imgdataformat"), 4 x 2
// pixels, from a buffer of its own; "noimage" set on handle 1 makes it answer none.
#include <cstdint>
#include <cstring>
#include <vector>

#include "standin_common.h"

using standin::Log;

namespace {
struct Image {
  uint32_t size;
  void* bp;
  uint32_t bpSize;
  int32_t frm;
  uint32_t width, height, nframe, tsSec, tsUSec, gpiLevel;
};
int g_format = 0;
std::vector<uint8_t> g_buffer(4 * 2 * 4, 0x80);
}  // namespace

QVS_EXPORT int xiGetNumberDevices(uint32_t* n) {
  *n = 1;
  return 0;
}
QVS_EXPORT int xiOpenDevice(uint32_t index, void** handle) {
  Log("xiOpenDevice(%u)", index);
  *handle = standin::NewHandle("camera");
  return 0;
}
QVS_EXPORT int xiCloseDevice(void* handle) {
  Log("xiCloseDevice(%d)", standin::IndexOf(handle));
  return 0;
}
QVS_EXPORT int xiSetParam(void* handle, const char* name, void* value, uint32_t size, int type) {
  if (type == 1) Log("xiSetParam(%d,%s,f:%g,%u)", standin::IndexOf(handle), name, double(*static_cast<float*>(value)), size);
  else Log("xiSetParam(%d,%s,i:%d,%u)", standin::IndexOf(handle), name, *static_cast<int32_t*>(value), size);
  if (std::strcmp(name, "imgdataformat") == 0) g_format = *static_cast<int32_t*>(value);
  return 0;
}
QVS_EXPORT int xiGetImage(void* handle, uint32_t timeout, Image* img) {
  Log("xiGetImage(%d,%u,size=%u)", standin::IndexOf(handle), timeout, img->size);
  standin::Handle* h = standin::ByIndex(1);
  if (h && h->values.count("noimage") && h->values["noimage"] != 0) return 10;
  img->bp = g_buffer.data();
  img->bpSize = uint32_t(g_buffer.size());
  img->frm = g_format;
  img->width = 4;
  img->height = 2;
  return 0;
}
