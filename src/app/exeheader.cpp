/*
 * Moves the exported header between struct and archive as bare values, so Read and Write must keep
 * the same field order and types or every later value shifts.
 */
#include "app/exeheader.h"

void ExportedAppHeader::ReadFirstFields(qv::CArchive& ar) {
  ar >> windowWidth >> windowHeight >> startFullScreen >> options;
}

void ExportedAppHeader::Read(qv::CArchive& ar) {
  // Leaves the archive just past options, where the zooms follow.
  ReadFirstFields(ar);
  ar >> moduleZoom >> defaultZoom;
  appName = ar.ReadString();
  appNameCopy = ar.ReadString();
  ar >> reserved9;
  aboutText = ar.ReadString();
  ar >> loadStepCount >> debugFlag >> showSplash >> noWaveTableCacheFiles >> maxCodeSize >> reserved16;
  // The version arrives last and is only stored, so it cannot steer how earlier fields are read.
  ar >> exportDay >> exportMonth >> exportYear >> reserved20 >> linkDepthMode >> fileVersion;
}

void ExportedAppHeader::Write(qv::CArchive& ar) const {
  ar << windowWidth << windowHeight << startFullScreen << options << moduleZoom << defaultZoom;
  ar.WriteString(appName);
  ar.WriteString(appNameCopy);
  ar << reserved9;
  ar.WriteString(aboutText);
  ar << loadStepCount << debugFlag << showSplash << noWaveTableCacheFiles << maxCodeSize << reserved16;
  ar << exportDay << exportMonth << exportYear << reserved20 << linkDepthMode << fileVersion;
}
