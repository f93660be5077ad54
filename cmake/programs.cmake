# Who makes fdlink and what its programs are called, in one place: the Debian package's
# Maintainer field, copyright file and AppStream file, the Windows programs' version
# resources and the Windows installer are all made from these.

# The publisher: CompanyName and LegalCopyright on Windows, the copyright holder in
# Debian's copyright file, the developer in the AppStream file.
set(FDLINK_VENDOR "fdlink maintainers")
set(FDLINK_COPYRIGHT_YEARS "2026")
set(FDLINK_MAINTAINER "${FDLINK_VENDOR} <maintainers@users.noreply.c-seed-89485482.example>"
    CACHE STRING "The Maintainer field of the Debian package and the copyright file's contact")

# Each program: its build target and the name it is installed under, on Linux as a command
# and on Windows as NAME.exe. The build targets keep their short names; installed, each
# program carries the project's name so that none can clash with another package's.
set(fdlink_commands
    app:fdlink
    crccalc:fdlink-crccalc
    appsetup:fdlink-setup
    devsim:fdlink-devsim
    fdquery:fdlink-query)

# The NAME line of each manual page.
set(fdlink_app_summary "operator program for a fiscal device on a serial line")
set(fdlink_crccalc_summary "CRC-16 calculator for the fiscal device's escape-framed commands")
set(fdlink_appsetup_summary "prepare the settings, secrets and database of fdlink")
set(fdlink_devsim_summary "simulate the fiscal device on a pseudo-terminal")
set(fdlink_fdquery_summary "query or restart fiscal devices on serial ports from the command line")

# What each Windows program is, as Explorer shows it (FileDescription), and its icon, made
# from packaging/icons/NAME.svg.
set(fdlink_app_description "fdlink operator program for a fiscal device")
set(fdlink_crccalc_description "fdlink CRC-16 calculator")
set(fdlink_appsetup_description "fdlink set-up tool")
set(fdlink_fdquery_description "fdlink status query and restart from the command line")
set(fdlink_app_icon fdlink)
set(fdlink_crccalc_icon fdlink-crccalc)
set(fdlink_appsetup_icon fdlink)
set(fdlink_fdquery_icon fdlink)
