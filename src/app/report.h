// The program's text report of its package (quorvane --report).
#pragma once
int RunPackageReport();
