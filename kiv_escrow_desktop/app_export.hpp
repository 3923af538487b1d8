#pragma once
// What the host program may call in App; everything else in the library stays hidden.
#define KIV_APP_EXPORT __attribute__((visibility("default")))
