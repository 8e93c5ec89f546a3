#include "rules/second.h"
