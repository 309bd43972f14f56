// The OpenCV calls of the image components, behind a table of plain functions. The table is
// implemented by the OpenCV module (cvmodule/, a shared library beside the program, built
// with OpenCV) and loaded on the first use of an image component, so that the program does
// not load OpenCV and the hundreds of libraries behind it at every start. No OpenCV here:
// matrices travel as CMatValue pointers (mediamat.h has the value itself).
//
// The operations that may meet a picture OpenCV refuses (type or size) catch OpenCV's error
// and answer false (or 0 / -1 as noted); what they write before the error stays written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CMatValue;

namespace media {

// A matrix as plain numbers: rows of `step` bytes.
struct MatView {
  uint8_t* data = nullptr;
  int rows = 0, cols = 0, channels = 0;
  size_t step = 0;
  bool empty = true;
  bool bytes = false;  // 8-bit channels
  bool flat = false;   // two dimensions
};

// What Colour Detect found (written as it is found).
struct ColourFound {
  float largest[4] = {};
  int32_t count = 0, cx = 0, cy = 0;
};

// Motion Detect's settings and the regions of its last picture.
struct MotionSettings {
  int delta = 30;
  double duration = 1.0, minDelta = 0.05, maxDelta = 0.5;
};
struct MotionRegions {
  std::vector<float> x, y, w, h, dir;
};

struct CvOps {
  size_t size;  // sizeof(CvOps) of the module's build: a module of another build is refused

  // Matrices. NewMat: empty; NewFilled: rows x cols of 8-bit channels (1 or 4), zeros.
  CMatValue* (*NewMat)();
  CMatValue* (*NewFilled)(int rows, int cols, int channels);
  void (*FreeMat)(CMatValue* m);
  MatView (*View)(const CMatValue* m);
  void (*Share)(CMatValue* dst, const CMatValue* src);  // dst shows src's pixels
  void (*Clone)(CMatValue* dst, const CMatValue* src);  // dst gets a copy

  // Canny Edge Detect (aperture 3, 5 or 7) and Gaussian Blur (odd sizes).
  bool (*Canny)(const CMatValue* src, CMatValue* out, double low, double high, int aperture);
  bool (*GaussianBlur)(const CMatValue* src, CMatValue* out, int w, int h, double sx, double sy);

  // Haar Face Detect: a cascade file (null when missing or not a cascade); the number of
  // faces found (0 after an error) with the first one's area.
  void* (*LoadCascade)(const char* path);
  void (*FreeCascade)(void* cascade);
  int (*DetectFaces)(void* cascade, const CMatValue* pic, int flags, int size, float area[4]);

  // CamShift Tracker: TrackStart cuts the area to the picture (false: empty, nothing tracked);
  // TrackStep writes the tracked area and angle (OpenCV's degrees).
  void* (*NewTracker)();
  void (*FreeTracker)(void* tracker);
  bool (*TrackStart)(void* tracker, const CMatValue* pic, int smin, int vmin, const float area[4]);
  bool (*TrackStep)(void* tracker, const CMatValue* pic, int smin, int vmin, float area[4], float* angle);

  // Colour Detect: HSV limits (hue in degrees), regions of at least minArea pixels drawn white
  // into out.
  bool (*ColourDetect)(const CMatValue* src, CMatValue* out, const float low[3], const float up[3], int minArea,
                       ColourFound* found);

  // Motion Detect: the history of the pictures, the motion image into out, the regions.
  void* (*NewMotion)();
  void (*FreeMotion)(void* motion);
  bool (*MotionUpdate)(void* motion, const CMatValue* pic, CMatValue* out, const MotionSettings* s,
                       MotionRegions* regions);

  // Web Cam: a capture device (null when it does not open); CaptureRead: 1 a picture into
  // frame, 0 none, -1 an error. FlipHorizontal: a mirror image in place (errors dropped).
  void* (*OpenCapture)(int index);
  void (*FreeCapture)(void* capture);
  int (*CaptureRead)(void* capture, CMatValue* frame);
  void (*FlipHorizontal)(CMatValue* m);

  // Video Delay: a queue of copies; out shows the picture n pictures back (src itself when n
  // is 0 or less). The queue keeps at most maxFrames pictures and maxBytes bytes of them (at
  // least one): QueuePush answers how many pictures it keeps for this n, -1 on an error.
  void* (*NewQueue)();
  void (*FreeQueue)(void* queue);
  int (*QueuePush)(void* queue, const CMatValue* src, int n, int maxFrames, size_t maxBytes, CMatValue* out);

  // Video Save: an FFmpeg writer (null when it does not open); each picture is written as BGR
  // at the file's size.
  void* (*OpenWriter)(const char* file, int fourcc, int rate, int cols, int rows);
  void (*FreeWriter)(void* writer);
  void (*WriteFrame)(void* writer, const CMatValue* pic, int cols, int rows);
};

// The module's table, loaded on the first call; null when the module is missing or does not
// load (the reason goes to stderr once). The module used is the first file found of
// "<program folder>/libqv_media_opencv.so" and the build's own.
const CvOps* Cv();

// Owners of what the table makes (each made only through a loaded table).
struct MatFree {
  void operator()(CMatValue* m) const { Cv()->FreeMat(m); }
};
using MatPtr = std::unique_ptr<CMatValue, MatFree>;
template <void (*CvOps::*Free)(void*)>
struct CvFree {
  void operator()(void* p) const { (Cv()->*Free)(p); }
};
template <void (*CvOps::*Free)(void*)>
using CvPtr = std::unique_ptr<void, CvFree<Free>>;

}  // namespace media
