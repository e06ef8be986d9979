#include "uKvEWSNotificationsEx.h"
