#include "AudioTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
