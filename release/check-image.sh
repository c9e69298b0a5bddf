#!/usr/bin/env bash
# Checks the container image that release/run.sh made in OUT as users and
# the publisher meet it.  skopeo and podman, not this project's code, read
# the archive and the signatures: each platform's image is the target's
# own binary and the licence, run as nobody, with the release's labels;
# every signature verifies; the archive names one image, the index, as
# podman load needs, with docker load's manifest.json and a layout of
# each platform's image beside it; umoci unpacks each platform's image
# from that layout, and buildah, given the target's tarball and
# packaging/image/Containerfile as a user would, builds the released
# layer, byte for byte.  Then Debian's registry is started on the
# port that OUT was made for, the image pushed to it by HACKING's command,
# and docs/install.md's container block pasted verbatim, with only the
# addresses and the key's fingerprint replaced, into tmux, where the
# prompt is waited for before each number is typed; the image runs a 0
# exactly on a pipe, natively for linux/386 too; the pull is refused under
# the policy that the block set with the signatures made by another key,
# with none, and for an image put in the tag's place; the push to a
# registry that is not there fails.  In a fresh Debian 12 (roots.sh), with
# podman as the README installs it and a policy of the machine's own that
# requires another key for another repository, the block keeps that rule,
# runs the image, refuses another key's and an unsigned one, and stops,
# installing nothing, on a wrong fingerprint and on a drop-in that is not
# the one the signed SHA256SUMS lists; podman loads the archive by
# install.md's line, and so do podman, docker and umoci in a fresh Debian
# 13; the README's removal gives back the policy byte for byte.  With
# NUMECHO_NEXT_RELEASE, a later release is published and pushed after this
# one as HACKING says, and both pull and run; then the registry serves
# every signature of both itself, and latest, moved back, is this release,
# as install.md warns, while the next version's tag is refused this one.
#
#   release/check-image.sh OUT        (release/check.sh runs it)
#
# OUT must be signed, and made with NUMECHO_REPO_URL and NUMECHO_REGISTRY
# on 127.0.0.1, as CI makes it.  podman gets settings and storage of the
# check's own, and nothing on the machine changes.

# podman and runc keep state in /run, podman and skopeo a cache in
# /var/lib/containers, and podman its locks in /dev/shm/libpod_lock, which
# every podman of the machine's root shares, whatever their settings say;
# so the check runs in a mount namespace of its own with a fresh tmpfs on
# each of those three.  With cgroupfs, a container's cgroup outlives it,
# and their parent, libpod_parent, with conmon's beside it, outlives
# podman; runc cannot run one without a cgroup (podman gives it crun's
# --cgroup-manager=disabled).  So the check runs in a cgroup of its own in
# each hierarchy, numecho-image-check-PID, made the top of a cgroup
# namespace in which the hierarchies are mounted again: whatever podman
# makes is under it, and it is removed once the check has ended.  The
# README's block adds to /etc/containers and /etc/pki, as root, as it does
# on a user's machine: here to an overlay of /etc whose changes lie in the
# fresh /run.  Nothing on the machine changes.
. "$(dirname "$0")/lib.sh"
# cgroup_tops: each cgroup hierarchy's mount point, type, options, and the
# cgroup that this process is in there.
cgroup_tops() {
  awk -F: 'FNR == NR { n = split($2 == "" ? "cgroup2" : $2, c, ","); for (i = 1; i <= n; i++) own[c[i]] = $3; next }
    { split($0, f, " "); for (i = 7; f[i] != "-"; i++) {} }
    f[i + 1] ~ /^cgroup2?$/ && f[5] ~ "^/sys/fs/cgroup" {
      n = split(f[i + 3], o, ","); path = own["cgroup2"]; if (f[i + 1] == "cgroup") for (j = 1; j <= n; j++) if (o[j] in own) path = own[o[j]]
      print f[5], f[i + 1], f[i + 3], path }' /proc/self/cgroup /proc/self/mountinfo
}
if [ -z "${numecho_image_namespace:-}" ]; then
  # Beside the cgroup that the check is started in, in each hierarchy, so
  # that whatever limits that one is under still hold.
  cgroups=$(cgroup_tops | awk -v name="numecho-image-check-$$" '{ sub("/$", "", $4); print $1 $4 "/" name }')
  cgroups_gone() {
    local dir left
    for _ in $(seq 50); do
      left=$(while read -r dir; do [ ! -d "$dir" ] || find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null || echo "$dir"; done <<<"$cgroups")
      [ -n "$left" ] || return 0
      sleep 0.2
    done
    fail "the check's cgroups are left: $left"
  }
  trap 'status=$?; cgroups_gone; exit "$status"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  while read -r dir; do
    mkdir "$dir"
    # A cpuset cgroup runs nothing until it is given processors and memory.
    for f in cpuset.cpus cpuset.mems; do [ ! -e "${dir%/*}/$f" ] || cat "${dir%/*}/$f" >"$dir/$f"; done
  done <<<"$cgroups"
  status=0
  (
    while read -r dir; do echo "$BASHPID" >"$dir/cgroup.procs"; done <<<"$cgroups"
    numecho_image_namespace=1 exec unshare --mount --propagation private --cgroup -- "$0" "$@"
  ) || status=$?
  exit "$status"
fi
# Seen from here, each hierarchy's top is the check's cgroup, which holds
# no process of its own, since cgroup v2 puts none beside its children.
tops=$(cgroup_tops)
while read -r top type options _; do
  umount "$top"
  mount -n -t "$type" -o "$options" "$type" "$top"
  mkdir "$top/check"
  for f in cpuset.cpus cpuset.mems; do [ ! -e "$top/$f" ] || cat "$top/$f" >"$top/check/$f"; done
  echo $$ >"$top/check/cgroup.procs"
done <<<"$tops"
mount -n -t tmpfs -o mode=755 tmpfs /run
# The machine's own /var/lib stays in reach, for the publisher's push,
# which runs on the machine as the publisher runs it.
mkdir /run/machine-var-lib
mount -n --bind /var/lib /run/machine-var-lib
mount -n -t tmpfs -o mode=755 tmpfs /var/lib
mkdir /run/etc-changes /run/etc-work
mount -n -t overlay -o lowerdir=/etc,upperdir=/run/etc-changes,workdir=/run/etc-work overlay /etc
mount -n -t tmpfs -o mode=1777 tmpfs /dev/shm
. "$(dirname "$0")/lib.sh"
check_setup "$@"
. "$root/release/roots.sh"
archive=$out/$name-oci.tar
[ -f "$archive" ] || fail "$out holds no $name-oci.tar"
[ -f "$out/image/numecho.yaml" ] || fail "$out has no image/numecho.yaml; an unsigned release has no image channel to check"
url=$(sed -n 's|^URIs: \(.*\)/apt$|\1|p' "$out/apt/numecho.sources")
[[ "$url" =~ ^http://127\.0\.0\.1:[0-9]+/download$ ]] || fail "$out was made for $url, not an address on 127.0.0.1"
registry=$(sed -n '2s/^  \(.*\):$/\1/p' "$out/image/numecho.yaml")
# Any repository's path, a namespace's or none, as releasing.md allows:
# the signatures lie under that path, without the host.
[[ "$registry" =~ ^127\.0\.0\.1:([0-9]+)/([a-z0-9._/-]+)$ ]] || fail "$out was made for the registry $registry, not one on 127.0.0.1"
registry_port=${BASH_REMATCH[1]}
repository=${BASH_REMATCH[2]}

# podman and skopeo as the machines here need them (crun and the default
# limits are refused), with storage of the check's own, and the registry
# reached over plain HTTP; the policy and registries.d are the machine's,
# to which the README's block adds.  The network backend's lock and files
# are the check's own too, not in /etc/cni/net.d.
# podman's runroot and tmp_dir hold each container's sockets, a folder or
# two below one named with its 64 hex digits, and a socket's path has at
# most 107 bytes: beyond, a container's end goes unseen.  So they are in a
# short folder in /tmp, whatever TMPDIR's depth, removed with the check.
export HOME=$work/home CONTAINERS_CONF=$work/containers.conf CONTAINERS_STORAGE_CONF=$work/storage.conf
export CONTAINERS_REGISTRIES_CONF=$work/registries.conf
podman_tmp=$(mktemp -d /tmp/podman.XXXXXX)
mkdir -p "$HOME" "$work/copy-tmp" "$podman_tmp/tmp" "$podman_tmp/run"
printf '[containers]\ndefault_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]\nnetns = "none"\n[network]\nnetwork_config_dir = "%s"\n[engine]\nruntime = "runc"\ncgroup_manager = "cgroupfs"\nevents_logger = "file"\ntmp_dir = "%s"\nimage_copy_tmp_dir = "%s"\n' \
  "$work/networks" "$podman_tmp/tmp" "$work/copy-tmp" >"$CONTAINERS_CONF"
printf '[storage]\ndriver = "vfs"\ngraphroot = "%s"\nrunroot = "%s"\n' "$work/storage" "$podman_tmp/run" >"$CONTAINERS_STORAGE_CONF"
printf '[[registry]]\nlocation = "127.0.0.1:%s"\ninsecure = true\n' "$registry_port" >"$CONTAINERS_REGISTRIES_CONF"
# A container left running by a proof that failed holds mounts in $work.
image_cleanup() {
  local socket
  for socket in "$work"/*.tmux; do tmux -S "$socket" kill-server 2>/dev/null || true; done
  podman rm --all --force --time 0 >/dev/null 2>&1 || true
  awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/self/mounts | xargs -r umount -l || true
  rm -rf "$podman_tmp"
}
trap 'status=$?; set +e; image_cleanup; (exit "$status"); check_cleanup' EXIT
skopeo() { timeout 300 skopeo --registries-conf "$CONTAINERS_REGISTRIES_CONF" "$@"; }
json() { python3 -c "import json, sys; d = json.load(sys.stdin); print($1)"; }

# The labels' facts, each from a place of its own: the commit that this
# checkout, from which the release is made, stands at; the words of
# CMake's project(); the home page and the maintainer, as the release's
# .deb names them; the source repository, as the source tarball's
# debian/upstream/metadata does.
revision_released=$(git -C "$root" rev-parse HEAD)
description=$(python3 -c 'import re, sys; print(re.search(r"project\([^)]*DESCRIPTION \"([^\"]*)\"", sys.stdin.read()).group(1))' <"$root/CMakeLists.txt")
amd64_deb=$(find "$out" -maxdepth 1 -name 'numecho_*_amd64.deb')
homepage=$(dpkg-deb -f "$amd64_deb" Homepage)
maintainer=$(dpkg-deb -f "$amd64_deb" Maintainer)
git_url=$(tar -xzOf "$out/$name.tar.gz" "$name/packaging/debian/upstream/metadata" | sed -n 's/^Repository: //p')
if [ -z "$description" ] || [ -z "$homepage" ] || [ -z "$maintainer" ] || [ -z "$git_url" ]; then
  fail "no description in CMakeLists.txt, no Homepage or Maintainer in the amd64 .deb, or no Repository in the source's debian/upstream/metadata"
fi

# image_of PLATFORM SOURCE DIR: the image of PLATFORM (os/cpu[/variant])
# in SOURCE, copied by skopeo into DIR, its layer, image_layer, unpacked
# in DIR/root.
image_of() {
  local os cpu variant
  IFS=/ read -r os cpu variant <<<"$1"
  skopeo copy --quiet --override-os "$os" --override-arch "$cpu" ${variant:+--override-variant "$variant"} "$2" "dir:$3"
  image_layer=$3/$(json 'd["layers"][0]["digest"].split(":")[1]' <"$3/manifest.json")
  mkdir "$3/root"
  tar -xzf "$image_layer" -C "$3/root"
}

# release_files TREE ARCH WHAT DIR: TREE, an image unpacked, holds the
# binary of ARCH's tarball, unpacked in DIR to compare, and the licence,
# and nothing else; WHAT names the image in a failure.
release_files() {
  local tree=$1 arch=$2 what=$3 dir=$4 files want
  files=$(cd "$tree" && find . | LC_ALL=C sort | tr '\n' ' ')
  want='. ./usr ./usr/bin ./usr/bin/numecho ./usr/share ./usr/share/licenses ./usr/share/licenses/numecho ./usr/share/licenses/numecho/LICENSE '
  [ "$files" = "$want" ] || fail "$what: the image holds $files"
  tar -xzf "$out/$name-linux-$arch.tar.gz" -C "$dir" "$name-linux-$arch/numecho"
  cmp "$tree/usr/bin/numecho" "$dir/$name-linux-$arch/numecho" || fail "$what: not the binary of $name-linux-$arch.tar.gz"
  cmp "$tree/usr/share/licenses/numecho/LICENSE" "$root/LICENSE" || fail "$what: not the licence"
}
# platform_image SOURCE: each_target's row's image in SOURCE, the
# archive or the registry: its platform's one entry in the index, the
# binary of its tarball and the licence, and nothing else; the config runs
# the binary as nobody, with the release's labels.
platform_image() {
  local source=$1 arch=${target[name]} platform=${target[image]} dir want config image_layer
  dir=$(mktemp -d "$work/platform.XXXXXX")
  skopeo inspect --raw "$source" >"$dir/index.json"
  [ "$(json '"\n".join("/".join(filter(None, (m["platform"]["os"], m["platform"]["architecture"], m["platform"].get("variant")))) for m in d["manifests"])' <"$dir/index.json" | grep -cxF "$platform")" -eq 1 ] ||
    fail "$source: the index has not one entry for $platform"
  image_of "$platform" "$source" "$dir/image"
  release_files "$dir/image/root" "$arch" "$platform" "$dir"
  config=$(json 'd["config"]["digest"].split(":")[1]' <"$dir/image/manifest.json")
  config=$(json '" ".join([d["config"]["User"], ",".join(d["config"]["Entrypoint"]), d["created"]] + ["%s=%s" % kv for kv in sorted(d["config"]["Labels"].items())])' <"$dir/image/$config")
  want="65534:65534 /usr/bin/numecho $(date -u -d "@$(release_time)" +%Y-%m-%dT%H:%M:%SZ)"
  [[ "$config" == "$want "* ]] || fail "$platform: runs as, runs and was made [$config], not [$want]"
  for want in "licenses=MIT" "source=$git_url" "version=$version" "revision=$revision_released" \
    "description=$description" "documentation=$homepage" "authors=$maintainer"; do
    [[ " $config " == *" org.opencontainers.image.$want "* ]] || fail "$platform: no label $want among [$config]"
  done
  # The annotation rules leave out what does not apply: an image FROM
  # scratch has no base to name.
  want=$(json '" ".join(sorted(k for k, v in d.get("annotations", {}).items() if v == "" or k.startswith("org.opencontainers.image.base.")))' <"$dir/image/manifest.json")
  [ -z "$want" ] || fail "$platform: the manifest has the annotations $want, empty or naming a base"
  echo "$platform: a layer of $(stat -c %s "$image_layer") bytes, the $(stat -c %s "$dir/image/root/usr/bin/numecho") bytes of the binary of $name-linux-$arch.tar.gz and the licence; runs /usr/bin/numecho as 65534:65534"
}
in_archive() { platform_image "oci-archive:$archive:$version"; }
# A copy of the archive with one byte changed, in a folder with the sums.
changed_archive() {
  mkdir "$work/changed"
  cp "$out/SHA256SUMS" "$work/changed/"
  one_byte_changed "$archive" "$work/changed/$name-oci.tar"
  if (cd "$work/changed" && sha256sum --check --ignore-missing SHA256SUMS) >"$work/changed.log" 2>&1; then
    fail "sha256sum passed a changed $name-oci.tar"
  fi
  grep -qxF "$name-oci.tar: FAILED" "$work/changed.log" || { cat "$work/changed.log" >&2; fail "sha256sum did not name the changed archive"; }
  echo "a changed $name-oci.tar: sha256sum says $(grep -F "$name-oci.tar" "$work/changed.log")"
}
proof "the archive's sum" -- changed_archive
each_target image target_proof "the archive's image for" image in_archive

# The archive as a layout, as umoci and buildah's users unpack it.
mkdir "$work/layout"
tar -xf "$archive" -C "$work/layout"
layout_ref() { # PLATFORM: the layout of that platform's image alone, in the archive
  printf 'platforms/%s\n' "${1//\//-}"
}
layout_blob() { # REF KEY: the digest's hex of KEY ("config" or "layer") in the manifest of the layout REF
  python3 -c 'import json, sys
ref, key, layout = sys.argv[1:]
[m] = json.load(open(layout + "/" + ref + "/index.json"))["manifests"]
d = json.load(open(layout + "/" + ref + "/blobs/sha256/" + m["digest"].split(":")[1]))
print((d["config"] if key == "config" else d["layers"][0])["digest"].split(":")[1])' "$1" "$2" "$work/layout"
}
# The archive's own index names one image, the index, by the tag and by
# the registry's name; docker load's manifest.json lists every platform's
# image, by its config and layer, tagged by its platform; each platform's
# layout names its image alone, by the tag, its blobs the archive's own.
# The loads that read them are proven where users run them, below.
archive_layout() {
  python3 - "$work/layout" "$registry" "$version" <<'PY' || fail "the archive's layout is not as release/image.sh writes it"
import json, os, sys
layout, registry, version = sys.argv[1:]
def read(*path):
    return json.load(open(os.path.join(layout, *path)))
def blob(d, *under):
    return os.path.join(layout, *under, "blobs", "sha256", d.split(":")[1])
[top] = read("index.json")["manifests"]
assert top["annotations"] == {"io.containerd.image.name": registry + ":" + version, "org.opencontainers.image.ref.name": version}, top
index = json.load(open(blob(top["digest"])))
docker = read("manifest.json")
assert len(docker) == len(index["manifests"]), docker
for entry, m in zip(docker, index["manifests"]):
    p = m["platform"]
    name = "-".join(filter(None, (p["os"], p["architecture"], p.get("variant"))))
    manifest = json.load(open(blob(m["digest"])))
    assert entry == {"Config": "blobs/sha256/" + manifest["config"]["digest"].split(":")[1], "RepoTags": [registry + ":" + version + "-" + name],
                     "Layers": ["blobs/sha256/" + l["digest"].split(":")[1] for l in manifest["layers"]]}, entry
    [alone] = read("platforms", name, "index.json")["manifests"]
    assert alone["digest"] == m["digest"] and alone["annotations"] == {"org.opencontainers.image.ref.name": version}, alone
    for d in [m["digest"], manifest["config"]["digest"]] + [l["digest"] for l in manifest["layers"]]:
        assert os.stat(blob(d, "platforms", name)).st_ino == os.stat(blob(d)).st_ino, d
    print("  platforms/%s: %s, %s" % (name, m["digest"], entry["RepoTags"][0]))
print("index.json: one image, %s, named %s and %s; manifest.json: %d images" % (top["digest"], version, registry + ":" + version, len(docker)))
PY
}
proof "the archive's layout" -- archive_layout

# umoci, which takes an image and not an index, unpacks each platform's
# image from that platform's layout: the target's binary and the
# licence, nothing else, run as nobody.
umoci_image() {
  local arch=${target[name]} platform=${target[image]} dir ref want
  dir=$(mktemp -d "$work/umoci.XXXXXX")
  ref=$(layout_ref "$platform"):$version
  umoci unpack --rootless --image "$work/layout/$ref" "$dir/bundle" >"$dir/log" 2>&1 || { cat "$dir/log" >&2; fail "umoci did not unpack $ref"; }
  release_files "$dir/bundle/rootfs" "$arch" "umoci's $ref" "$dir"
  want=$(json '"%s:%s %s" % (d["process"]["user"]["uid"], d["process"]["user"]["gid"], " ".join(d["process"]["args"]))' <"$dir/bundle/config.json")
  [ "$want" = "65534:65534 /usr/bin/numecho" ] || fail "$ref: umoci's bundle runs [$want]"
  echo "umoci unpack --image LAYOUT/$ref: the binary of $name-linux-$arch.tar.gz and the licence; the bundle runs /usr/bin/numecho as 65534:65534"
}
each_target image target_proof "umoci unpacks the image for" image umoci_image

# The Containerfile, built by buildah from the target's tarball alone, as
# its first lines say, gives the released image's layer, byte for byte,
# and runs it as the released image does.  buildah gets storage of its
# own, beside podman's.
containerfile() {
  local arch=${target[name]} platform=${target[image]} dir ref manifest run got want
  dir=$(mktemp -d "$work/buildah.XXXXXX")
  mkdir "$dir/context"
  cp "$out/$name-linux-$arch.tar.gz" "$dir/context/"
  sed "s|$work/storage|$dir/storage|" "$CONTAINERS_STORAGE_CONF" >"$dir/storage.conf"
  export CONTAINERS_STORAGE_CONF=$dir/storage.conf
  buildah build --quiet --timestamp "$(release_time)" --platform "$platform" --build-arg VERSION="$version" --build-arg TARGET="$arch" \
    -f "$root/packaging/image/Containerfile" -t "localhost/numecho:$arch" "$dir/context" >"$dir/log" 2>&1 || { cat "$dir/log" >&2; fail "buildah did not build $platform"; }
  buildah push --quiet "localhost/numecho:$arch" "oci:$dir/oci:built" >>"$dir/log" 2>&1 || { cat "$dir/log" >&2; fail "buildah did not write $platform"; }
  buildah rmi --all >/dev/null
  ref=$(layout_ref "$platform")
  manifest=$(json 'd["manifests"][0]["digest"].split(":")[1]' <"$dir/oci/index.json")
  got=$(json 'd["layers"][0]["digest"].split(":")[1]' <"$dir/oci/blobs/sha256/$manifest")
  want=$(layout_blob "$ref" layer)
  [ "$got" = "$want" ] || fail "$platform: buildah built the layer sha256:$got, the release's is sha256:$want"
  # What runs, and where: the two configs' platform, user and entrypoint.
  run='"%s%s %s %s" % (d["architecture"], "/" + d["variant"] if d.get("variant") else "", d["config"]["User"], ",".join(d["config"]["Entrypoint"]))'
  got=$(json "$run" <"$dir/oci/blobs/sha256/$(json 'd["config"]["digest"].split(":")[1]' <"$dir/oci/blobs/sha256/$manifest")")
  want=$(json "$run" <"$work/layout/blobs/sha256/$(layout_blob "$ref" config)")
  [ "$got" = "$want" ] || fail "$platform: buildah's image runs [$got], the release's [$want]"
  echo "buildah build --platform $platform: the layer sha256:$(layout_blob "$ref" layer), the release's; runs [$got], as it does"
}
each_target image target_proof "the Containerfile builds the layer of" image containerfile

# Every signature in the lookaside store, by skopeo: the release key's, of
# the digest it is filed under, for the tag it names; one for either tag
# for the index and for each image, and no other file.
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
signatures() {
  local fingerprint digest n=0 wanted
  gpg --batch --quiet --import "$out/rpm/RPM-GPG-KEY-numecho" 2>/dev/null
  fingerprint=$(key_fingerprint "$out/rpm/RPM-GPG-KEY-numecho")
  [ "$(key_fingerprint "$out/apt/numecho-archive-keyring.gpg")" = "$fingerprint" ] ||
    fail "apt/numecho-archive-keyring.gpg, the key that the README's block trusts, is not the key that signed"
  mkdir "$work/blobs"
  tar -xf "$archive" -C "$work/blobs" index.json blobs
  skopeo inspect --raw "oci-archive:$archive:$version" >"$work/index"
  wanted="sha256:$(sha256sum <"$work/index" | cut -d' ' -f1) $(json '" ".join([m["digest"] for m in d["manifests"]])' <"$work/index")"
  for digest in $wanted; do
    for n in 1 2; do
      skopeo standalone-verify "$work/blobs/blobs/sha256/${digest#sha256:}" \
        "$registry:$([ "$n" = 1 ] && echo "$version" || echo latest)" "$fingerprint" \
        "$out/image/sigstore/$repository@${digest/:/=}/signature-$n" >/dev/null
    done
  done
  n=$(wc -w <<<"$wanted")
  [ "$(find "$out/image/sigstore" -type f | wc -l)" -eq $((2 * n)) ] || fail "the store holds other files than the $((2 * n)) signatures"
  echo "skopeo standalone-verify: $((2 * n)) signatures by $fingerprint, of the index and of each of its $((n - 1)) images, for $version and for latest"
  echo "the index: ${wanted%% *}"
}
proof "the image's signatures" -- signatures

# The registry, Debian's, on the port that the release names, and the
# release as the download site publishes it, both until the check ends.
printf 'version: 0.1\nlog:\n  level: warn\nstorage:\n  filesystem:\n    rootdirectory: %s\nhttp:\n  addr: 127.0.0.1:%s\n' \
  "$work/registry" "$registry_port" >"$work/registry.yml"
serve "http://127.0.0.1:$registry_port/v2/" docker-registry serve "$work/registry.yml"
registry_server=${served_by[-1]}
# The download site has the release's files as they are, and image/
# merged into its own by HACKING's command, as each release is published.
publish_command=$(doc_block_for "$url" "$root/docs/releasing.md" "With \`PUBLISHED\` the folder" | sed "s|PUBLISHED|$work/site/download|g")
# published CHECKOUT RELEASE: HACKING's command, run in CHECKOUT for its
# release in RELEASE.
published() { (cd "$1" && bash -c "${publish_command//..\/numecho-release/$2}"); }
mkdir -p "$work/site/download"
for file in "$out"/*; do [ "${file##*/}" = image ] || ln -s "$file" "$work/site/download/"; done
published "$root" "$out"
serve_folder "$work/site" "$url/SHA256SUMS"

# HACKING's command, as the publisher runs it.
push_command=$(doc_block_for "$url" "$root/docs/releasing.md" 'Push the image' | sed "s|\.\./numecho-release|$out|g")
# publisher_push CHECKOUT COMMAND: the push COMMAND in CHECKOUT, for this
# registry, on the machine's own /var/lib, where skopeo's cache would be
# left; what it leaves there, the gate's check of the machine finds too (checks/host.py).
publisher_push() {
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  (cd "$1" && NUMECHO_REGISTRY=$registry unshare --mount --propagation private -- \
    bash -c 'mount -n --bind /run/machine-var-lib /var/lib && exec bash -c "$1"' publisher-push "$2")
}
containers_state() { find /run/machine-var-lib/containers 2>/dev/null | LC_ALL=C sort || true; }
pushed() {
  local index before after
  before=$(containers_state)
  publisher_push "$root" "$push_command"
  after=$(containers_state)
  [ "$after" = "$before" ] || fail "the push left in the machine's /var/lib: $(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after") | paste -sd' ')"
  index=$(skopeo inspect --raw "docker://$registry:latest" | sha256sum | cut -d' ' -f1)
  [ "$(skopeo inspect --raw "docker://$registry:$version" | sha256sum | cut -d' ' -f1)" = "$index" ] || fail "the two tags name two indexes"
  [ -d "$out/image/sigstore/$repository@sha256=$index" ] || fail "the registry's index, sha256:$index, is not the one signed"
  echo "$registry:$version and :latest: the index sha256:$index, the archive's; nothing new in the machine's /var/lib/containers"
}
proof "the push" -- pushed
in_registry() { platform_image "docker://$registry:$version"; }
each_target image target_proof "the registry's image for" image in_registry

# docs/install.md's blocks, as a user of this release pastes them: each the
# block after its line that holds TEXT, with the placeholders of
# the release address, the registry and the release key's fingerprint
# replaced, the last by FINGERPRINT where one is given.
release_fingerprint=$(key_fingerprint "$out/apt/numecho-archive-keyring.gpg")
readme_for() { # TEXT [FINGERPRINT]
  local found
  found=$(doc_block_for "$url" "$root/docs/install.md" "$1")
  sed "s|$(placeholder NUMECHO_REGISTRY)|$registry|g; s|$(placeholder NUMECHO_SIGNING_KEY)|${2:-$release_fingerprint}|g" <<<"$found"
}
readme_block=$(readme_for 'these lines fetch the release')
# The README's sample dialogue, what a terminal shows, less its first line,
# the command.
dialogue=$("$root/tools/doc_block.sh" --output "$root/README.md" 'greets the person at the terminal' | sed 1d)
# The release's docs/install.md names the fingerprint that the check gives
# its block: run.sh puts it there from the release key.
published_block() {
  tar -xzf "$out/$name.tar.gz" -C "$work" "$name/docs/install.md"
  [ "$("$root/tools/doc_block.sh" "$work/$name/docs/install.md" 'these lines fetch the release')" = "$readme_block" ] ||
    fail "the block of docs/install.md in $name.tar.gz is not the one checked here, with the fingerprint $release_fingerprint"
  echo "docs/install.md in $name.tar.gz: the block checked here, with the release key's fingerprint, $release_fingerprint"
}
proof "the published install.md names the release key" -- published_block

pane() { tmux -S "$1" capture-pane -p -t check | sed '/^$/d'; } # SOCKET
# pane_prompts SOCKET STATUS N: until the screen shows N prompts, the last
# one waiting; STATUS is the file that says that the block has ended.
pane_prompts() {
  local screen
  for _ in $(seq 1500); do
    screen=$(pane "$1")
    [ "$(grep -c '^C:' <<<"$screen")" -ne "$3" ] || [ "$(tail -n 1 <<<"$screen")" != C: ] || return 0
    [ ! -e "$2" ] || break
    sleep 0.2
  done
  printf '%s\n' "$screen" >&2
  fail "the screen does not show prompt $3, waiting"
}
# terminal NAME COMMAND: COMMAND, a shell line, in a tmux session of its
# own, in a folder of its own, on the server $work/NAME.tmux, which
# image_cleanup finds; its status, once it ends, in $work/NAME.status.
terminal() {
  local socket=$work/$1.tmux
  mkdir "$work/$1"
  printf 'set -g remain-on-exit on\n' >"$work/$1.conf"
  # shellcheck disable=SC2064 # the session is this call's, named now
  trap "tmux -S $(printf %q "$socket") kill-server 2>/dev/null || true" EXIT
  tmux -S "$socket" -f "$work/$1.conf" new-session -d -s check -x 120 -y 60 -c "$work/$1" \
    "$2; echo \$? >$work/$1.status"
}
# on_terminal NAME COMMAND [BLOCK]: COMMAND, a shell line that runs
# install.md's BLOCK (the container block unless given), as a user pastes
# it, in a terminal of its own: each number is typed once the prompt is on
# screen, and the screen must then show the README's own dialogue.
on_terminal() {
  local socket=$work/$1.tmux status=$work/$1.status n=0 number screen shown=${3:-$readme_block}
  terminal "$1" "$2"
  while read -r number; do
    n=$((n + 1))
    pane_prompts "$socket" "$status" "$n"
    tmux -S "$socket" send-keys -t check -l -- "$number"
    tmux -S "$socket" send-keys -t check Enter
  done < <(sed -n 's/^C:\(-\{0,1\}[0-9][0-9]*\)$/\1/p' <<<"$dialogue")
  for _ in $(seq 300); do [ -e "$status" ] && break; sleep 0.2; done
  screen=$(pane "$socket")
  [ "$(cat "$status" 2>/dev/null)" = 0 ] || { printf '%s\n' "$screen" >&2; fail "the block did not end with status 0"; }
  # podman's own lines come first, then the dialogue, and the pane's note
  # that the shell ended.
  screen=$(awk -v first="${dialogue%%$'\n'*}" -v last="${dialogue##*$'\n'}" '$0 == first { on = 1 } on { print } on && $0 == last { exit }' <<<"$screen")
  [ "$screen" = "$dialogue" ] || { diff <(printf '%s\n' "$dialogue") <(printf '%s\n' "$screen") >&2 || true; fail "the screen does not show the README's dialogue"; }
  printf '%s\n' "$shown" | sed 's/^/  $ /'
  printf '%s\n' "$screen" | sed 's/^/  /'
}
# root_terminal NAME DIR SETTINGS BLOCK: on_terminal, with BLOCK run by
# in_root in the root at DIR, after the lines SETTINGS.
root_terminal() {
  printf '%s\n' "$(declare -f in_root)" >"$work/$1-pane.sh"
  printf 'in_root %q %q %q\n' "$2" "$3"$'\nbash -c "$1"' "$4" >>"$work/$1-pane.sh"
  (on_terminal "$1" "timeout --foreground 600 bash $work/$1-pane.sh" "$4")
}
# Here, as root, on this machine's /etc as the overlay gives it.
readme_block() {
  printf '%s\n' "$readme_block" >"$work/block.sh"
  on_terminal host "timeout --foreground 600 bash $work/block.sh"
}
proof "docs/install.md's container block, on a terminal" after "the push" -- readme_block

piped() {
  runs_a_zero "podman run --rm -i $registry:$version, on a pipe" "$work/want" podman run --rm -i "$registry:$version"
  # latest, pulled under the README's policy, is the same index, signed
  # for that tag.
  podman pull --quiet "$registry:latest" >/dev/null
  runs_a_zero "podman run --rm -i $registry:latest" "$work/want" podman run --rm -i "$registry:latest"
  podman pull --quiet --platform linux/386 "$registry:$version" >/dev/null
  runs_a_zero "podman run --rm -i --platform linux/386 $registry:$version" "$work/want" \
    podman run --rm -i --platform linux/386 "$registry:$version"
  [ "$(podman image inspect --format '{{.Os}}/{{.Architecture}} {{.Config.User}}' "$registry:$version")" = "linux/386 65534:65534" ] ||
    fail "podman did not run the linux/386 image"
  echo "  linux/386, run natively, as 65534:65534"
}
proof "a 0 on a pipe" after "docs/install.md's container block, on a terminal" -- piped

# The image as a user stops it, numecho being the first process of the
# container's PID namespace, where the kernel drops a signal that has no
# handler: Ctrl-C typed at the prompt on the terminal of `podman run --rm
# -it`, in a tmux of its own, ends the container at once, and podman's
# status is the one of a run that SIGINT ended, 130; `podman stop`, to a
# container waiting at the prompt with its standard input open, ends it
# with SIGTERM's 143, well within the time it gives before SIGKILL, which
# would give 137.  The image is the machine's own platform's, pulled
# under the README's policy, since the pipe's proof put linux/386's under
# the tag.
# millis_since NANOSECONDS: the milliseconds since then.
millis_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
ctrl_c() {
  local socket=$work/ctrl-c.tmux status=$work/ctrl-c.status began ms code
  podman pull --quiet "$registry:$version" >/dev/null
  terminal ctrl-c "podman run --rm -it --name ctrl-c $registry:$version"
  pane_prompts "$socket" "$status" 1
  began=$(date +%s%N)
  tmux -S "$socket" send-keys -t check C-c
  for _ in $(seq 50); do [ ! -e "$status" ] || break; sleep 0.2; done
  ms=$(millis_since "$began")
  [ -e "$status" ] || { pane "$socket" >&2; fail "Ctrl-C at C: left the container running for $ms ms"; }
  code=$(cat "$status")
  [ "$code" = 130 ] || { pane "$socket" >&2; fail "Ctrl-C at C: podman run --rm -it ended with status $code, not 130"; }
  if podman container exists ctrl-c; then fail "Ctrl-C at C: the container is still there"; fi
  echo "podman run --rm -it $registry:$version: Ctrl-C at C: ended it in $ms ms, podman's status $code, the container removed"
}
proof "Ctrl-C ends the container" after "a 0 on a pipe" -- ctrl_c
stopped() {
  local began ms logs code
  podman pull --quiet "$registry:$version" >/dev/null
  podman run -d -i --name stop-me "$registry:$version" >/dev/null
  for _ in $(seq 50); do
    logs=$(podman logs stop-me 2>&1)
    [[ "$logs" != *C: ]] || break
    sleep 0.2
  done
  [[ "$logs" == *C: ]] || { printf '%s\n' "$logs" >&2; fail "podman run -d -i: the container does not wait at C:"; }
  began=$(date +%s%N)
  timeout 60 podman stop --time 10 stop-me >/dev/null
  ms=$(millis_since "$began")
  code=$(timeout 60 podman wait stop-me)
  [ "$(podman inspect --format '{{.State.ExitCode}}' stop-me)" = "$code" ] || fail "podman wait and podman inspect disagree on the exit code"
  podman rm stop-me >/dev/null
  [ "$code" = 143 ] || fail "podman stop --time 10: exit code $code after $ms ms, not SIGTERM's 143"
  [ "$ms" -lt 5000 ] || fail "podman stop --time 10: $ms ms, not well within the 10 s before SIGKILL"
  echo "podman stop --time 10, at C:, with standard input open: ended in $ms ms, exit code $code"
}
proof "podman stop ends the container" after "a 0 on a pipe" -- stopped

# refused_because LABEL WANT COMMAND...: COMMAND refused (lib.sh) for the
# reason WANT, an extended regular expression, in a log of its own, since
# proofs side by side refuse things at once.
refused_because() {
  local label=$1 want=$2
  shift 2
  refused "$label" "$(mktemp "$work/refused.XXXXXX")" "said:$want" "$@"
}
# The policy that the README's block set, with the signatures looked up
# in a store of the check's own, served on a port of its own, and images
# stored apart: a registries.d in the home, which podman reads in place of
# the machine's.
# The download site as whoever could change its files, but not make the
# release key's signatures, would serve it: the drop-in with a scope of
# its own for another repository, whose signatures it sends elsewhere.
changed_url=http://127.0.0.1:$(free_port)/download
mkdir -p "$work/changed-site/download/image"
for file in "$work/site/download"/*; do [ "${file##*/}" = image ] || ln -s "$(readlink -f "$file")" "$work/changed-site/download/"; done
{ cat "$out/image/numecho.yaml" && printf '  127.0.0.1:%s/vendor:\n    lookaside: http://127.0.0.1:9/elsewhere\n' "$registry_port"; } \
  >"$work/changed-site/download/image/numecho.yaml"
serve_folder "$work/changed-site" "$changed_url/SHA256SUMS"
other=http://127.0.0.1:$(free_port)/download
mkdir -p "$work/other/download/image"
serve_folder "$work/other" "$other/image/"
other_store() {
  local digest
  mkdir -p "$work/home-other/.config/containers/registries.d" "$work/other/download/image/sigstore"
  printf 'docker:\n  %s:\n    lookaside: %s/image/sigstore\n' "$registry" "$other" >"$work/home-other/.config/containers/registries.d/numecho.yaml"
  sed "s|$work/storage|$work/storage-other|" "$CONTAINERS_STORAGE_CONF" >"$work/storage-other.conf"
  export HOME=$work/home-other CONTAINERS_STORAGE_CONF=$work/storage-other.conf
  # Another key's signatures, made by skopeo, of each digest for each tag.
  export GNUPGHOME=$work/gnupg-other
  mkdir -m 700 "$GNUPGHOME"
  gpg --batch --quiet --passphrase '' --pinentry-mode loopback --quick-gen-key 'Someone Else <else@example.org>' ed25519 sign 1y 2>/dev/null
  gpg --batch --quiet --check-trustdb 2>/dev/null
  for digest in "$out/image/sigstore/$repository"@*; do
    digest=${digest##*@sha256=}
    mkdir -p "$work/other/download/image/sigstore/$repository@sha256=$digest"
    skopeo standalone-sign -o "$work/other/download/image/sigstore/$repository@sha256=$digest/signature-1" \
      "$work/blobs/blobs/sha256/$digest" "$registry:$version" "$(key_fingerprint)"
  done
  refused_because "a pull signed by another key" "Source image rejected: Invalid GPG signature" podman pull "$registry:$version"
  rm -r "$work/other/download/image/sigstore"
  refused_because "a pull with no signature" 'A signature was required, but no signature exists' podman pull "$registry:$version"
}
proof "the policy refuses other signatures and none" after "the image's signatures" "a 0 on a pipe" -- other_store

# The next release, published and pushed after this one as HACKING says,
# with both still pulled and run under the README's policy, and this one
# refused in latest's place: NUMECHO_NEXT_RELEASE, a checkout of a later
# version, for the same registry and address, with its release made
# beside it in numecho-release by the same key (.ci/run makes one).
next_release() {
  local next=$NUMECHO_NEXT_RELEASE next_version index tag
  next_version=$(dpkg-parsechangelog -l "$next/docs/changelog" -SVersion)
  [ "$next_version" != "$version" ] || fail "NUMECHO_NEXT_RELEASE is $version too"
  [ -f "$next/../numecho-release/numecho-$next_version-oci.tar" ] || fail "$next/../numecho-release holds no numecho-$next_version-oci.tar"
  published "$next" ../numecho-release
  publisher_push "$next" "$(doc_block_for "$url" "$root/docs/releasing.md" 'Push the image')"
  index=$(skopeo inspect --raw "docker://$registry:latest" | sha256sum | cut -d' ' -f1)
  [ "$(skopeo inspect --raw "oci-archive:$next/../numecho-release/numecho-$next_version-oci.tar:$next_version" | sha256sum | cut -d' ' -f1)" = "$index" ] ||
    fail "latest is not $next_version's index"
  podman rmi --all --force >/dev/null
  for tag in "$version" "$next_version" latest; do
    podman pull --quiet "$registry:$tag" >/dev/null
    runs_a_zero "  podman run --rm -i $registry:$tag, pulled under the README's policy" "$work/want" podman run --rm -i "$registry:$tag"
  done
  [ "$(podman image inspect --format '{{index .Labels "org.opencontainers.image.version"}}' "$registry:latest")" = "$next_version" ] ||
    fail "podman's latest is not $next_version"
  echo "  the site's store: $(find "$work/site/download/image/sigstore" -type f | wc -l) signatures, latest sha256:$index"
  skopeo copy --quiet --all --preserve-digests "oci-archive:$archive:$version" "docker://$registry:latest"
  podman rmi --all --force >/dev/null
  refused_because "  $version put in latest's place" "Source image rejected: Signature for identity ${registry//./\\.}:${version//./\\.} is not accepted" \
    podman pull "$registry:latest"
}
if [ -n "${NUMECHO_NEXT_RELEASE:-}" ]; then
  proof "the next release beside this one" after "a 0 on a pipe" "Ctrl-C ends the container" "podman stop ends the container" -- next_release
else
  echo "the next release beside this one: not run, since NUMECHO_NEXT_RELEASE is not set (.ci/run sets it)"
fi

# as_root_layout LAYOUT: the amd64 image of the archive made to run as
# root, as the image "replaced" of the OCI layout LAYOUT; its manifest's
# digest is printed.
as_root_layout() {
  local layout=$1 manifest config new size
  mkdir "$layout"
  tar -xf "$archive" -C "$layout"
  manifest=$(json '[m["digest"] for m in d["manifests"] if m["platform"]["architecture"] == "amd64"][0].split(":")[1]' <"$work/index")
  config=$(json 'd["config"]["digest"].split(":")[1]' <"$layout/blobs/sha256/$manifest")
  sed 's/"User":"65534:65534"/"User":"0:0"/' "$layout/blobs/sha256/$config" >"$layout/config"
  new=$(sha256sum <"$layout/config" | cut -d' ' -f1)
  size=$(stat -c %s "$layout/config")
  mv "$layout/config" "$layout/blobs/sha256/$new"
  sed "s/\"digest\":\"sha256:$config\",\"size\":[0-9]*/\"digest\":\"sha256:$new\",\"size\":$size/" "$layout/blobs/sha256/$manifest" >"$layout/manifest"
  new=$(sha256sum <"$layout/manifest" | cut -d' ' -f1)
  size=$(stat -c %s "$layout/manifest")
  mv "$layout/manifest" "$layout/blobs/sha256/$new"
  printf '{"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:%s","size":%s,"annotations":{"org.opencontainers.image.ref.name":"replaced"}}]}' \
    "$new" "$size" >"$layout/index.json"
  printf '%s\n' "$new"
}

# docs/install.md's container blocks in a fresh Debian 12, as a new user runs
# them: podman installed by the README's own line, and a policy of the
# machine's own, in a layout that podman does not write, that requires for
# another repository, where an unsigned image lies, a signature by
# another key.  Only podman's settings for this machine (crun without
# cgroups, no network namespace, the limits that this machine allows,
# vfs, the registry over plain HTTP) are the check's, given in the
# environment.
vendor=127.0.0.1:$registry_port/vendor
fresh_settings='export CONTAINERS_CONF=/root/check/containers.conf CONTAINERS_STORAGE_CONF=/root/check/storage.conf
export CONTAINERS_REGISTRIES_CONF=/root/check/registries.conf'
# in_fresh DIR SCRIPT ARGUMENTS...: in_root, with those settings, for five
# minutes at most.
in_fresh() {
  timeout 300 bash -c "$(declare -f in_root)"'
    in_root "$@"' in-fresh "$1" "$fresh_settings
$2" "${@:3}"
}
# etc_state DIR: every file and folder of DIR's /etc/containers and
# /etc/pki, with its mode, owner and sum.
etc_state() {
  (cd "$1" && find etc/containers etc/pki -printf '%M %u:%g %p\n' | LC_ALL=C sort -k3 &&
    find etc/containers etc/pki -type f -exec sha256sum {} + | LC_ALL=C sort -k2)
}
# root_processes DIR: the processes that run in the root at DIR, or in a
# container there, one PID a line.
root_processes() {
  local process root
  for process in /proc/[0-9]*; do
    root=$(readlink "$process/root" 2>/dev/null) || continue
    [ "$root" != "$1" ] && [[ "$root" != "$1"/* ]] || echo "${process#/proc/}"
  done
}
# fresh_podman DIR: the settings of fresh_settings, in the root at DIR.
fresh_podman() {
  mkdir "$1/root/check"
  printf '[containers]\ndefault_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]\nnetns = "none"\ncgroups = "disabled"\n[engine]\nruntime = "crun"\ncgroup_manager = "cgroupfs"\nevents_logger = "file"\n' \
    >"$1/root/check/containers.conf"
  printf '[storage]\ndriver = "vfs"\ngraphroot = "/var/lib/containers/storage"\nrunroot = "/run/containers/storage"\n' >"$1/root/check/storage.conf"
  cp "$CONTAINERS_REGISTRIES_CONF" "$1/root/check/registries.conf"
}
# podman_loaded NAME DIR: install.md's podman load block, on a terminal in
# the root at DIR, where the archive lies in root's home and no image is
# stored: the one image there then is the archive's, of this machine's
# platform, named as install.md says.
# shellcheck disable=SC2016 # the root's script expands there, and dpkg-query's format is its own
podman_loaded() {
  local images
  cp "$archive" "$2/root/"
  root_terminal "$1" "$2" "$fresh_settings" "$(readme_for 'In the folder that holds it, podman takes')"
  images=$(in_fresh "$2" 'podman images --format "{{.Repository}}:{{.Tag}}"; podman image inspect --format "{{.Os}}/{{.Architecture}} {{.Config.User}}" "$1"' "$registry:$version" | paste -sd' ')
  [ "$images" = "$registry:$version linux/amd64 65534:65534" ] || fail "podman load -i gave [$images], not $registry:$version, linux/amd64, run as 65534:65534"
  echo "  podman $(timeout 30 chroot "$2" dpkg-query -W -f '${Version}' podman): podman images: $images"
}
# shellcheck disable=SC2016 # the roots' scripts expand there, from their arguments
fresh_root() {
  local dir layout digest processes store=$work/site/fresh-store
  dir=$(new_root bookworm)
  # A step that failed or ran out of time may leave podman's monitor and
  # its container, which are sessions of their own, running there.
  # shellcheck disable=SC2064 # the root is this call's, named now
  trap "kill -KILL \$(root_processes $(printf %q "$dir")) 2>/dev/null || true" EXIT
  fresh_podman "$dir"
  # Each block taken first, on a line of its own, since a failure in the
  # argument of a command that is tested would go unseen.
  local prerequisites wrong_block removal images
  prerequisites=$(readme_for 'On Debian 12, install podman')
  timeout 900 bash -c "$(declare -f in_root)"'; in_root "$@"' in-root "$dir" "$prerequisites" \
    >"$work/fresh-prerequisites.log" 2>&1 ||
    { tail -n 20 "$work/fresh-prerequisites.log" >&2; fail "the README's prerequisites line failed in a fresh Debian 12"; }
  echo "the README's line: $prerequisites: podman $(timeout 30 chroot "$dir" dpkg-query -W -f '${Version}' podman)"

  # Another key, the vendor's, which also signs an image of numecho.
  export GNUPGHOME=$work/gnupg-vendor
  mkdir -m 700 "$GNUPGHOME"
  timeout 60 gpg --batch --quiet --passphrase '' --pinentry-mode loopback --quick-gen-key 'A Vendor <vendor@example.org>' ed25519 sign 1y 2>/dev/null
  timeout 60 gpg --batch --quiet --check-trustdb 2>/dev/null
  mkdir -p "$dir/etc/pki/containers"
  gpg --batch --export >"$dir/etc/pki/containers/vendor.gpg"
  printf '{\n  "default": [{"type": "insecureAcceptAnything"}],\n  "transports": {\n    "docker": {\n      "%s": [{"type": "signedBy", "keyType": "GPGKeys", "keyPath": "/etc/pki/containers/vendor.gpg"}]\n    },\n    "docker-daemon": {"": [{"type": "insecureAcceptAnything"}]}\n  }\n}\n' \
    "$vendor" >"$dir/etc/containers/policy.json"
  cp -p "$dir/etc/containers/policy.json" "$work/fresh-policy.before"
  skopeo copy --quiet "oci-archive:$archive:$version" "docker://$vendor:1"
  refused_because "vendor:1 under the machine's own policy" 'A signature was required, but no signature exists' \
    in_fresh "$dir" 'podman pull "$1"' "$vendor:1"
  # What podman makes in /etc/containers of itself is there from its first
  # use on.
  etc_state "$dir" >"$work/fresh-etc.before"
  echo "the policy before: sha256 $(sha256sum <"$work/fresh-policy.before" | cut -d' ' -f1)"

  # A fingerprint that is not the release key's: the block stops before it
  # trusts anything, and pulls nothing.
  wrong_block=$(readme_for 'these lines fetch the release' "$(key_fingerprint)")
  refused_because "the block with the vendor's fingerprint" 'is not the release key: nothing was changed' \
    in_fresh "$dir" 'bash -c "$1"' "$wrong_block"
  etc_state "$dir" | diff "$work/fresh-etc.before" - >&2 || fail "the block with a wrong fingerprint changed /etc/containers or /etc/pki"
  images=$(in_fresh "$dir" 'podman images --quiet')
  [ -z "$images" ] || fail "the block with a wrong fingerprint pulled an image"
  echo "  and /etc/containers and /etc/pki are as they were: no key installed, no drop-in, no copy, the policy unchanged; no image pulled"

  # A drop-in changed on the site, naming a scope of its own for another
  # repository, whose signatures it would send elsewhere: the block stops
  # at the signed sums, having installed nothing.
  local listing log=$work/fresh-changed-drop-in.log
  listing=$(timeout 30 chroot "$dir" ls -la /etc/containers /etc/containers/registries.d 2>&1 || true)
  refused "the block with a changed image/numecho.yaml" "$log" $'said:^image/numecho\\.yaml: FAILED$\nnothing was changed' \
    in_fresh "$dir" 'bash -c "$1"' "${readme_block//$url/$changed_url}"
  sed 's/^/  said: /' "$log"
  etc_state "$dir" | diff "$work/fresh-etc.before" - >&2 || fail "the block with a changed drop-in changed /etc/containers or /etc/pki"
  [ "$(timeout 30 chroot "$dir" ls -la /etc/containers /etc/containers/registries.d 2>&1 || true)" = "$listing" ] ||
    fail "the block with a changed drop-in changed the listing of /etc/containers"
  printf '  ls -la /etc/containers /etc/containers/registries.d, before and after, the same:\n%s\n' "$listing" | sed 's/^/  /'

  # The block, on a terminal; the image runs a 0 on a pipe too.
  # In the terminal's foreground, where a timeout of the whole group would
  # stop podman reading it; the session's end ends the rest.
  root_terminal fresh "$dir" "$fresh_settings" "$readme_block"
  runs_a_zero "in the root, podman run --rm -i $registry:$version" "$work/want" in_fresh "$dir" 'podman run --rm -i "$1"' "$registry:$version"
  # By the digest, as the README offers, which the signatures for a tag
  # cover as well.
  digest=sha256:$(sha256sum <"$work/index" | cut -d' ' -f1)
  runs_a_zero "in the root, podman run --rm -i $registry@$digest" "$work/want" in_fresh "$dir" 'podman run --rm -i "$1"' "$registry@$digest"
  cmp "$dir/etc/pki/containers/numecho.gpg" "$out/apt/numecho-archive-keyring.gpg" || fail "the key installed is not the release key"
  cmp "$dir/etc/containers/registries.d/numecho.yaml" "$out/image/numecho.yaml" || fail "the drop-in is not image/numecho.yaml"
  cmp "$dir/etc/containers/policy.json.numecho-saved" "$work/fresh-policy.before" || fail "the copy is not the policy as it was"
  printf '  ls -la /etc/containers/registries.d, after the block:\n%s\n' "$(timeout 30 chroot "$dir" ls -la /etc/containers/registries.d)" | sed 's/^/  /'
  python3 - "$work/fresh-policy.before" "$dir/etc/containers/policy.json" "$registry" <<'PY' || fail "the block did more to the policy than add numecho's rule"
import json, sys
before, after = (json.load(open(f)) for f in sys.argv[1:3])
rule = after["transports"]["docker"].pop(sys.argv[3])
assert rule == [{"type": "signedBy", "keyType": "GPGKeys", "keyPath": "/etc/pki/containers/numecho.gpg"}], rule
assert after == before, after
PY
  echo "the policy after: sha256 $(sha256sum <"$dir/etc/containers/policy.json" | cut -d' ' -f1); every rule it held as it was, and numecho's: signedBy /etc/pki/containers/numecho.gpg"

  # The archive, loaded as install.md loads it, where no image is stored.
  in_fresh "$dir" 'podman rmi --all --force >/dev/null'
  podman_loaded fresh-load "$dir"

  # The machine's own rule holds still; an image of numecho signed by the
  # vendor's key, looked up through a drop-in of the check's own for its
  # tag, and the same image unsigned, are refused.
  refused_because "vendor:1 after the block" 'A signature was required, but no signature exists' \
    in_fresh "$dir" 'podman pull "$1"' "$vendor:1"
  layout=$work/fresh-layout
  digest=$(as_root_layout "$layout")
  skopeo copy --quiet "oci:$layout:replaced" "docker://$registry:vendor-signed"
  skopeo copy --quiet "oci:$layout:replaced" "docker://$registry:unsigned"
  mkdir -p "$store/$repository@sha256=$digest"
  skopeo standalone-sign -o "$store/$repository@sha256=$digest/signature-1" "$layout/blobs/sha256/$digest" "$registry:vendor-signed" "$(key_fingerprint)"
  printf 'docker:\n  %s:vendor-signed:\n    lookaside: %s/fresh-store\n' "$registry" "${url%/download}" >"$dir/etc/containers/registries.d/check-vendor-signed.yaml"
  refused_because "numecho:vendor-signed, signed by the vendor's key" 'Source image rejected: Invalid GPG signature' \
    in_fresh "$dir" 'podman pull "$1"' "$registry:vendor-signed"
  refused_because "numecho:unsigned" 'A signature was required, but no signature exists' \
    in_fresh "$dir" 'podman pull "$1"' "$registry:unsigned"
  rm "$dir/etc/containers/registries.d/check-vendor-signed.yaml"

  # The removal: the policy as it was, byte for byte, and nothing of
  # numecho's left in /etc/containers or /etc/pki.
  removal=$(readme_for "To take numecho's rule out of the policy again")
  in_fresh "$dir" 'bash -c "$1"' "$removal" ||
    fail "the README's removal failed"
  cmp "$dir/etc/containers/policy.json" "$work/fresh-policy.before" || fail "after the removal, the policy is not what it was"
  # The folder for drop-ins, which the block made, stays, as the README
  # says, and empty.
  diff <(grep -vx '.* etc/containers/registries.d' "$work/fresh-etc.before") <(etc_state "$dir" | grep -vx '.* etc/containers/registries.d') >&2 ||
    fail "after the removal, /etc/containers or /etc/pki is not what it was"
  [ -z "$(ls -A "$dir/etc/containers/registries.d")" ] || fail "after the removal, registries.d holds $(ls -A "$dir/etc/containers/registries.d")"
  echo "after the removal: cmp: the policy is the one before, byte for byte (sha256 $(sha256sum <"$dir/etc/containers/policy.json" | cut -d' ' -f1)); /etc/containers and /etc/pki as they were, but for registries.d, left empty"
  processes=$(root_processes "$dir")
  [ -z "$processes" ] || fail "processes still run in the root: $processes"
  drop_root "$dir"
}
proof "docs/install.md's container blocks, in a fresh Debian 12" after "the push" "the image's signatures" -- fresh_root

# The archive in a fresh Debian 13, as install.md loads it: podman and
# docker installed by install.md's line, and umoci.  The docker engine is
# started as the machine's service manager would start it, in a network
# namespace of its own with no bridge and no firewall rules, which loading
# an image and running one that needs no network never miss; its cgroups
# are under the check's.
amd64_row() { [ "${target[image]}" != linux/amd64 ] || printf '%s\n' "${target[name]}"; }
amd64_target=$(each_target image amd64_row)
docker_tags() { printf '%s\n' "$registry:$version-${target[image]//\//-}"; }
# docker_up DIR: dockerd in the root at DIR, until its socket answers.
docker_up() {
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  timeout 600 unshare --mount --net --propagation private bash -euo pipefail -c '
    mount -n --bind "$1" "$1"
    mount -n -t proc proc "$1/proc"
    mount -n --rbind /dev "$1/dev"
    mount -n -t sysfs sysfs "$1/sys"
    mount -n --rbind /sys/fs/cgroup "$1/sys/fs/cgroup"
    exec chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      dockerd --bridge=none --iptables=false --ip6tables=false --ip-masq=false --storage-driver=vfs' docker-up "$1" \
    >"$work/dockerd.log" 2>&1 &
  for _ in $(seq 100); do
    ! timeout 10 chroot "$1" docker version >/dev/null 2>&1 || return 0
    sleep 0.3
  done
  cat "$work/dockerd.log" >&2
  fail "dockerd did not start in the root"
}
# shellcheck disable=SC2016 # dpkg-query's format is its own
trixie_archive() {
  local dir prerequisites tags want pids
  dir=$(new_root trixie)
  # shellcheck disable=SC2064 # the root is this call's, named now
  trap "kill -KILL \$(root_processes $(printf %q "$dir")) 2>/dev/null || true" EXIT
  fresh_podman "$dir"
  prerequisites=$(readme_for 'on Debian 13, all three come')
  timeout 900 bash -c "$(declare -f in_root)"'; in_root "$@"' in-root "$dir" "$prerequisites" >"$work/trixie-prerequisites.log" 2>&1 ||
    { tail -n 20 "$work/trixie-prerequisites.log" >&2; fail "install.md's line for the archive failed in a fresh Debian 13"; }
  echo "install.md's line: $prerequisites: $(timeout 30 chroot "$dir" dpkg-query -W -f '${Package} ${Version}, ' podman docker.io docker-cli umoci)"
  podman_loaded trixie-podman "$dir"

  docker_up "$dir"
  root_terminal trixie-docker "$dir" '' "$(readme_for 'cannot choose a')"
  tags=$(timeout 60 chroot "$dir" docker images --format '{{.Repository}}:{{.Tag}}' | LC_ALL=C sort)
  want=$(each_target image docker_tags | LC_ALL=C sort)
  [ "$tags" = "$want" ] || fail "docker load -i gave [$tags], not [$want]"
  echo "  docker $(timeout 30 chroot "$dir" docker version --format '{{.Server.Version}}'): docker images: $(paste -sd' ' <<<"$tags")"

  timeout 120 bash -c "$(declare -f in_root)"'; in_root "$@"' in-root "$dir" "$(readme_for 'This unpacks it as a runtime bundle')" >"$work/trixie-umoci.log" 2>&1 ||
    { cat "$work/trixie-umoci.log" >&2; fail "install.md's umoci block failed in a fresh Debian 13"; }
  mkdir "$work/trixie-umoci"
  release_files "$dir/root/numecho-bundle/rootfs" "$amd64_target" "umoci's bundle in Debian 13" "$work/trixie-umoci"
  want=$(json '"%s:%s %s" % (d["process"]["user"]["uid"], d["process"]["user"]["gid"], " ".join(d["process"]["args"]))' <"$dir/root/numecho-bundle/config.json")
  [ "$want" = "65534:65534 /usr/bin/numecho" ] || fail "umoci's bundle in Debian 13 runs [$want]"
  echo "  umoci unpack --image numecho-oci/platforms/linux-amd64:$version: the binary of $name-linux-$amd64_target.tar.gz and the licence; the bundle runs /usr/bin/numecho as 65534:65534"

  # The engine ends as its service would stop it, and what it started
  # with it.
  mapfile -t pids < <(root_processes "$dir")
  [ ${#pids[@]} -eq 0 ] || kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 50); do [ -n "$(root_processes "$dir")" ] || break; sleep 0.2; done
  drop_root "$dir"
}
proof "the archive loaded in a fresh Debian 13" -- trixie_archive

unreachable() {
  refused_because "a push to a registry that is not there" 'dial tcp 127\.0\.0\.1:[0-9]+: connect: connection refused' \
    env NUMECHO_REGISTRY="127.0.0.1:$(free_port)/numecho" bash -c "cd '$root' && $push_command"
}
proof "the push needs its registry" -- unreachable

# Last, since it replaces the tag: the amd64 image, made to run as root, in
# the place of the release's; the policy that the README's block set
# refuses it.
proofs_wait_all
replaced() {
  local layout=$work/replaced
  as_root_layout "$layout" >/dev/null
  skopeo copy --quiet "oci:$layout:replaced" "docker://$registry:$version"
  [ "$(skopeo inspect --config "docker://$registry:$version" | json 'd["config"]["User"]')" = 0:0 ] || fail "the tag was not replaced"
  podman rmi --all --force >/dev/null
  refused_because "a pull of an image put in the tag's place" 'A signature was required, but no signature exists' podman pull "$registry:$version"
}
proof "the policy refuses an image in the tag's place" after "the image's signatures" "docs/install.md's container block, on a terminal" -- replaced

# latest as install.md says it is, from a registry that keeps signatures
# itself, as some do (the X-Registry-Supports-Signatures extension), and
# so every signature that was ever pushed to it: podman asks it in place
# of the publisher's store.  The same registry, at the same address, now
# answers through a server of the check's own that says so and serves,
# for each digest, every signature of both releases, this one's for
# latest among them; with the next release published, and latest moved
# back to this one by the registry alone, a pull of latest gets this
# release, as install.md warns; a pull of the next version or of its
# digest gets the next release, and with this one put in that tag's place
# it is refused.
if [ -n "${NUMECHO_NEXT_RELEASE:-}" ]; then
  proofs_wait_all
  kill "$registry_server"
  wait "$registry_server" 2>/dev/null || true
  backend_port=$(free_port)
  sed "s|127.0.0.1:$registry_port|127.0.0.1:$backend_port|" "$work/registry.yml" >"$work/registry-backend.yml"
  serve "http://127.0.0.1:$backend_port/v2/" docker-registry serve "$work/registry-backend.yml"
  cat >"$work/keeps-signatures.py" <<'PY'
import base64, http.client, http.server, json, os, re, sys
port, backend, stores = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
class Registry(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def answer(self, status, headers, body, length=None):
        self.send_response(status)
        for k, v in headers:
            if k.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(k, v)
        self.send_header("X-Registry-Supports-Signatures", "1")
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
    def do_GET(self):
        m = re.fullmatch(r"/extensions/v2/(.+)/signatures/(sha256:[0-9a-f]{64})", self.path)
        if m:
            signatures = []
            for store in stores:
                d = os.path.join(store, m.group(1) + "@" + m.group(2).replace(":", "="))
                for f in sorted(os.listdir(d)) if os.path.isdir(d) else []:
                    with open(os.path.join(d, f), "rb") as s:
                        content = base64.b64encode(s.read()).decode()
                    signatures.append({"schemaVersion": 2, "type": "atomic", "name": "%s@%s-%d" % (m.group(2), os.path.basename(store), len(signatures)), "content": content})
            return self.answer(200, [("Content-Type", "application/json")], json.dumps({"signatures": signatures}).encode())
        # Each header as it came, a client's several Accept lines among them.
        c = http.client.HTTPConnection(backend, timeout=60)
        c.putrequest(self.command, self.path, skip_accept_encoding=True)
        for k, v in self.headers.items():
            if k.lower() != "host":
                c.putheader(k, v)
        c.endheaders()
        r = c.getresponse()
        body = r.read()
        self.answer(r.status, r.getheaders(), body, r.getheader("Content-Length") if self.command == "HEAD" else None)
    do_HEAD = do_GET
http.server.ThreadingHTTPServer(("127.0.0.1", port), Registry).serve_forever()
PY
  mkdir -p "$work/kept/this" "$work/kept/next"
  cp -R "$out/image/sigstore/." "$work/kept/this/"
  cp -R "$NUMECHO_NEXT_RELEASE/../numecho-release/image/sigstore/." "$work/kept/next/"
  serve "http://127.0.0.1:$registry_port/v2/" python3 "$work/keeps-signatures.py" "$registry_port" "127.0.0.1:$backend_port" "$work/kept/this" "$work/kept/next"
fi
kept_signatures() {
  local next_version next_index label
  next_version=$(dpkg-parsechangelog -l "$NUMECHO_NEXT_RELEASE/docs/changelog" -SVersion)
  next_index=sha256:$(skopeo inspect --raw "oci-archive:$NUMECHO_NEXT_RELEASE/../numecho-release/numecho-$next_version-oci.tar:$next_version" | sha256sum | cut -d' ' -f1)
  [ "$(curl -fsS -o /dev/null -D - "http://127.0.0.1:$registry_port/v2/" | tr -d '\r' | sed -n 's/^X-Registry-Supports-Signatures: //Ip')" = 1 ] ||
    fail "the registry does not say that it keeps signatures"
  echo "the registry at 127.0.0.1:$registry_port: X-Registry-Supports-Signatures: 1, $(find "$work/kept" -type f | wc -l) signatures of both releases kept"
  podman rmi --all --force >/dev/null
  podman pull --quiet "$registry:latest" >/dev/null
  label=$(podman image inspect --format '{{index .Labels "org.opencontainers.image.version"}}' "$registry:latest")
  [ "$label" = "$version" ] || fail "latest from the registry that keeps signatures is $label, not $version, which it was moved back to"
  echo "  podman pull $registry:latest, with $next_version published and latest moved back by the registry: pulled $label, signed for latest when it was the newest; install.md says that latest may be an earlier release"
  for label in "$registry:$next_version" "$registry@$next_index"; do
    podman rmi --all --force >/dev/null
    podman pull --quiet "$label" >/dev/null
    [ "$(podman image inspect --format '{{index .Labels "org.opencontainers.image.version"}}' "$label")" = "$next_version" ] || fail "$label is not $next_version"
    echo "  podman pull $label: $next_version"
  done
  # The registry's own storage, behind the server that answers for it.
  skopeo copy --quiet --all --preserve-digests --dest-tls-verify=false "oci-archive:$archive:$version" "docker://127.0.0.1:$backend_port/$repository:$next_version"
  podman rmi --all --force >/dev/null
  refused_because "  $version put in $next_version's place, with every signature of both releases served" \
    "Source image rejected: None of the signatures were accepted, reasons: Signature for identity ${registry//./\\.}:${version//./\\.} is not accepted" \
    podman pull "$registry:$next_version"
}
if [ -n "${NUMECHO_NEXT_RELEASE:-}" ]; then
  proof "latest from a registry that keeps every signature" -- kept_signatures
fi
proofs_end
