#pragma once
// The fake HTTP(S) server lives with the other fakes in tests/fakes/.
#include "tests/fakes/fake_http_server.h"
