/*
 * Entry point of the main executable; it hands all start-up to `tarnu::run`.
 */
#include "run.hpp"

int main() {
    tarnu::run();
}
