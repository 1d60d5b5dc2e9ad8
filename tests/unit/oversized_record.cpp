// Must fail to compile: 257 bytes cannot be revealed into the 256-byte buffer.
#include "hidden_string.h"

constexpr char kTooLong[kRevealBufferSize + 1] = {};
constinit auto record = hide(kTooLong);
