# Run by CPack before it packs. The desktop entry that the installation wrote points into CPack's staging
# folder, so the archive goes without it; desktop-entry.sh makes one wherever the archive is unpacked.
file(REMOVE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/vetrolist.desktop")
