// The mailbox's further item kinds: contacts and distribution lists with
// their members.
#pragma once

#include "uKvEWSInterfaces_Members.h"
#include "uKvEWSMessageEx_Contact.h"
