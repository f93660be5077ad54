# Debian packages for the scripts: apt_install PACKAGE... installs those of the packages that
# are not installed yet, with sudo unless run as root, and asks nothing of apt when every one
# is there. It says on standard output what it installs. Sourced; sets apt_sudo, the command
# that runs a command as root ("sudo", or nothing for root).
apt_sudo=""
[ "$(id -u)" -eq 0 ] || apt_sudo="sudo"

apt_install() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "Installing: ${missing[*]}"
    $apt_sudo apt-get update -qq
    $apt_sudo env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
