// SPDX-License-Identifier: MIT
// What the shared library exports: the declarations marked QD3250_API, and nothing else (it is
// built with hidden visibility).
#pragma once

#define QD3250_API __attribute__((visibility("default")))
