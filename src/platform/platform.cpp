// Anchor translation unit; the platform layer grows here (processes, files, clock, ids).
#include "platform/result.h"
