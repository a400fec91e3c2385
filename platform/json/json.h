// The exact JSON reader and writer (see value.h, reader.h, writer.h, convert.h).
#pragma once

#include "platform/json/convert.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
