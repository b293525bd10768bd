/*
 * Hands the process to run_app and returns 0 if it ever returns.
 */
#include "lib/run_app.h"

namespace halvoren {

void app_entry() {
    lib::run_app();
}

}  // namespace halvoren

int main() {
    halvoren::app_entry();
    return 0;
}
