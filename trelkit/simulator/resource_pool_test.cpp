#include "trelkit/simulator/resource_pool.h"
