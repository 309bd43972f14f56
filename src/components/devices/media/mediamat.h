// The picture value of the media family: an OpenCV matrix (BGR(A) or grey bytes), the value
// pulled through R2L_GetMat. Only the OpenCV module (cvmodule/) and code built with OpenCV
// include this; the components handle it through the module's table (cvops.h).
#pragma once
#include <opencv2/core.hpp>

class CMatValue {
 public:
  CMatValue() = default;
  explicit CMatValue(cv::Mat m) : mat(std::move(m)) {}
  cv::Mat mat;
};
