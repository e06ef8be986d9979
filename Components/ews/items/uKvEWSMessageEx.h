// The mailbox's further item kinds: contacts and distribution lists with
// their members, calendar items and meeting responses.
#pragma once

#include "uKvEWSInterfaces_Members.h"
#include "uKvEWSMessageEx_Calendar.h"
#include "uKvEWSMessageEx_Contact.h"
