#pragma once

// What an item or a ray-tracing material stands for in the scene (section faces, phantoms, ...).
enum _DMSemantic : int {};
