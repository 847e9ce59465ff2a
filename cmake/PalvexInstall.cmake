# `cmake --install` lays the bundle under /opt/palvex, byte for byte: the daemon keeps the core
# digest recorded after the build and the core stays as built (not stripped), so the installed
# daemon accepts the installed core. The systemd units and polkit rules stay templates in
# Resources/: the application's installer renders them and puts them in place as root. The
# bundle's lib/ holds the tests' shared libraries alone (every installed program is static): it
# stays in the build tree.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/opt/palvex" CACHE PATH "Where cmake --install lays the bundle" FORCE)
endif()
install(DIRECTORY "${PALVEX_BUNDLE_DIR}/" DESTINATION "." USE_SOURCE_PERMISSIONS COMPONENT bundle
  REGEX "^${PALVEX_BUNDLE_DIR}/lib$" EXCLUDE)
