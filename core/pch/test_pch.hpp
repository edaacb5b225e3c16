#pragma once

// The engine's precompiled headers plus what nearly every test includes.

#include "engine_pch.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
