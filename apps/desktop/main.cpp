#include "apps/desktop/lib/app.hpp"

int main() { velmora::lib::run(); }
