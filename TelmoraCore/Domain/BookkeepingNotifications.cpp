/*
 * Builds the shared instance on first use; later calls return it.
 */
#include "TelmoraCore/Domain/BookkeepingNotifications.h"

BookkeepingNotifications& BookkeepingNotifications::shared() {
    static BookkeepingNotifications instance;
    return instance;
}
