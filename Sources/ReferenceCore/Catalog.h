// `palvex catalog <file>` and `palvex catalog <profile> --refresh`.
#pragma once

namespace refcore {

int runCatalogCommand(int argc, char **argv);

} // namespace refcore
