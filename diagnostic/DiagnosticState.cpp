/*
 * Function-local statics hold one request's shared state, each created on first use; the counter
 * starts at 1.
 */
#include "diagnostic/DiagnosticState.h"

namespace diagstate {

int& OutputCounter() {
    static int counter = 1;
    return counter;
}

std::string& CurrentOperation() {
    static std::string name;
    return name;
}

std::optional<std::string>& QueryId() {
    static std::optional<std::string> id;
    return id;
}

}  // namespace diagstate
