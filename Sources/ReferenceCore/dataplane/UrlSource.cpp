// Boost.URL is compiled into the data plane itself (Debian ships it header-only).
#include <boost/url/src.hpp>
