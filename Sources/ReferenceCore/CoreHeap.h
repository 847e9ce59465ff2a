// The core's allocation policy (see CoreHeap.cpp); only the executable links it.
#pragma once

namespace palvex {

// Called first thing in main.
void configureHeap();

} // namespace palvex
