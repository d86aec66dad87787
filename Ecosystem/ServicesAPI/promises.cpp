#include "Ecosystem/ServicesAPI/promises.h"
