#include "AudioTestSupport.h"
#include <gtest/gtest.h>
