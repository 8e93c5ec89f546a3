#include "rules/first.h"
