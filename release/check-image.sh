#!/usr/bin/env bash
# Checks the container image that release/run.sh made in OUT as users and
# the publisher meet it.  skopeo and podman, not this project's code, read
# the archive and the signatures: each platform's image is the target's
# own binary and the licence, run as nobody, with the release's labels;
# every signature verifies.  Then Debian's registry is started on the
# port that OUT was made for, the image pushed to it by HACKING's command,
# and the README's container block pasted verbatim, with only the
# addresses replaced, into tmux, where the prompt is waited for before
# each number is typed; the image runs a 0 exactly on a pipe, natively for
# linux/386 too; the pull is refused under the README's policy with the
# signatures made by another key, with none, and for an image put in the
# tag's place; the push to a registry that is not there fails.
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
# makes is under it, and it is removed once the check has ended.  Nothing
# on the machine changes.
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
  mount -t "$type" -o "$options" "$type" "$top"
  mkdir "$top/check"
  for f in cpuset.cpus cpuset.mems; do [ ! -e "$top/$f" ] || cat "$top/$f" >"$top/check/$f"; done
  echo $$ >"$top/check/cgroup.procs"
done <<<"$tops"
mount -t tmpfs -o mode=755 tmpfs /run
mount -t tmpfs -o mode=755 tmpfs /var/lib
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
. "$(dirname "$0")/lib.sh"
check_setup "$@"
archive=$out/$name-oci.tar
[ -f "$archive" ] || fail "$out holds no $name-oci.tar"
[ -f "$out/image/policy.json" ] || fail "$out has no image/policy.json; an unsigned release has no image channel to check"
url=$(sed -n 's|^URIs: \(.*\)/apt$|\1|p' "$out/apt/numecho.sources")
[[ "$url" =~ ^http://127\.0\.0\.1:[0-9]+/download$ ]] || fail "$out was made for $url, not an address on 127.0.0.1"
registry=$(sed -n '2s/^  \(.*\):$/\1/p' "$out/image/numecho.yaml")
[[ "$registry" =~ ^127\.0\.0\.1:([0-9]+)/numecho$ ]] || fail "$out was made for the registry $registry, not one on 127.0.0.1"
registry_port=${BASH_REMATCH[1]}

# podman and skopeo as the machines here need them (crun and the default
# limits are refused), with storage of the check's own, and the registry
# reached over plain HTTP; the user's own settings are the README's.  The
# network backend's lock and files are the check's own too, not in
# /etc/cni/net.d.
export HOME=$work/home CONTAINERS_CONF=$work/containers.conf CONTAINERS_STORAGE_CONF=$work/storage.conf
export CONTAINERS_REGISTRIES_CONF=$work/registries.conf
mkdir -p "$HOME" "$work/podman-tmp" "$work/copy-tmp"
printf '[containers]\ndefault_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]\nnetns = "none"\n[network]\nnetwork_config_dir = "%s"\n[engine]\nruntime = "runc"\ncgroup_manager = "cgroupfs"\nevents_logger = "file"\ntmp_dir = "%s"\nimage_copy_tmp_dir = "%s"\n' \
  "$work/networks" "$work/podman-tmp" "$work/copy-tmp" >"$CONTAINERS_CONF"
printf '[storage]\ndriver = "vfs"\ngraphroot = "%s"\nrunroot = "%s"\n' "$work/storage" "$work/storage-run" >"$CONTAINERS_STORAGE_CONF"
printf '[[registry]]\nlocation = "127.0.0.1:%s"\ninsecure = true\n' "$registry_port" >"$CONTAINERS_REGISTRIES_CONF"
tmux_socket=$work/tmux
# A container left running by a proof that failed holds mounts in $work.
image_cleanup() {
  tmux -S "$tmux_socket" kill-server 2>/dev/null || true
  podman rm --all --force --time 0 >/dev/null 2>&1 || true
  awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/self/mounts | xargs -r umount -l || true
}
trap 'status=$?; set +e; image_cleanup; (exit "$status"); check_cleanup' EXIT
skopeo() { command skopeo --registries-conf "$CONTAINERS_REGISTRIES_CONF" "$@"; }
json() { python3 -c "import json, sys; d = json.load(sys.stdin); print($1)"; }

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

# platform_image SOURCE COLUMNS...: one row's image in SOURCE, the
# archive or the registry: its platform's one entry in the index, the
# binary of its tarball and the licence, and nothing else; the config runs
# the binary as nobody, with the release's labels.
platform_image() {
  local source=$1 arch=$2 platform=$9 dir files want config image_layer
  dir=$(mktemp -d "$work/platform.XXXXXX")
  skopeo inspect --raw "$source" >"$dir/index.json"
  [ "$(json '"\n".join("/".join(filter(None, (m["platform"]["os"], m["platform"]["architecture"], m["platform"].get("variant")))) for m in d["manifests"])' <"$dir/index.json" | grep -cxF "$platform")" -eq 1 ] ||
    fail "$source: the index has not one entry for $platform"
  image_of "$platform" "$source" "$dir/image"
  files=$(cd "$dir/image/root" && find . | LC_ALL=C sort | tr '\n' ' ')
  want='. ./usr ./usr/bin ./usr/bin/numecho ./usr/share ./usr/share/licenses ./usr/share/licenses/numecho ./usr/share/licenses/numecho/LICENSE '
  [ "$files" = "$want" ] || fail "$platform: the image holds $files"
  tar -xzf "$out/$name-linux-$arch.tar.gz" -C "$dir" "$name-linux-$arch/numecho"
  cmp "$dir/image/root/usr/bin/numecho" "$dir/$name-linux-$arch/numecho" || fail "$platform: not the binary of $name-linux-$arch.tar.gz"
  cmp "$dir/image/root/usr/share/licenses/numecho/LICENSE" "$root/LICENSE" || fail "$platform: not the licence"
  config=$(json 'd["config"]["digest"].split(":")[1]' <"$dir/image/manifest.json")
  config=$(json '" ".join([d["config"]["User"], ",".join(d["config"]["Entrypoint"]), d["created"]] + ["%s=%s" % kv for kv in sorted(d["config"]["Labels"].items())])' <"$dir/image/$config")
  want="65534:65534 /usr/bin/numecho $(date -u -d "@$(release_time)" +%Y-%m-%dT%H:%M:%SZ)"
  [[ "$config" == "$want "* ]] || fail "$platform: runs as, runs and was made [$config], not [$want]"
  for want in "licenses=MIT" "source=$url/$name.tar.gz" "version=$version"; do
    [[ " $config " == *" org.opencontainers.image.$want "* ]] || fail "$platform: no label $want among [$config]"
  done
  echo "$platform: a layer of $(stat -c %s "$image_layer") bytes, the $(stat -c %s "$dir/image/root/usr/bin/numecho") bytes of the binary of $name-linux-$arch.tar.gz and the licence; runs /usr/bin/numecho as 65534:65534"
}
in_archive() { platform_image "oci-archive:$archive:$version" "$@"; }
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

# Every signature in the lookaside store, by skopeo: the release key's, of
# the digest it is filed under, for the tag it names; one for either tag
# for the index and for each image, and no other file.
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
signatures() {
  local fingerprint digest n=0 wanted
  gpg --batch --quiet --import "$out/rpm/RPM-GPG-KEY-numecho" 2>/dev/null
  fingerprint=$(key_fingerprint "$out/rpm/RPM-GPG-KEY-numecho")
  [ "$(json 'd["transports"]["docker"]["'"$registry"'"][0]["keyData"]' <"$out/image/policy.json")" = "$(base64 -w0 <"$out/apt/numecho-archive-keyring.gpg")" ] ||
    fail "image/policy.json does not require the key of apt/numecho-archive-keyring.gpg"
  mkdir "$work/blobs"
  tar -xf "$archive" -C "$work/blobs" index.json blobs
  skopeo inspect --raw "oci-archive:$archive:$version" >"$work/index"
  wanted="sha256:$(sha256sum <"$work/index" | cut -d' ' -f1) $(json '" ".join([m["digest"] for m in d["manifests"]])' <"$work/index")"
  for digest in $wanted; do
    for n in 1 2; do
      skopeo standalone-verify "$work/blobs/blobs/sha256/${digest#sha256:}" \
        "$registry:$([ "$n" = 1 ] && echo "$version" || echo latest)" "$fingerprint" \
        "$out/image/sigstore/numecho@${digest/:/=}/signature-$n" >/dev/null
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
mkdir -p "$work/site"
ln -s "$out" "$work/site/download"
serve_folder "$work/site" "$url/SHA256SUMS"

# HACKING's command, as the publisher runs it.
push_command=$(doc_block_for "$url" "$root/docs/HACKING.md" 'Push the image' | sed "s|\.\./numecho-release|$out|g")
pushed() {
  local index
  (cd "$root" && NUMECHO_REGISTRY=$registry bash -c "$push_command")
  index=$(skopeo inspect --raw "docker://$registry:latest" | sha256sum | cut -d' ' -f1)
  [ "$(skopeo inspect --raw "docker://$registry:$version" | sha256sum | cut -d' ' -f1)" = "$index" ] || fail "the two tags name two indexes"
  [ -d "$out/image/sigstore/numecho@sha256=$index" ] || fail "the registry's index, sha256:$index, is not the one signed"
  echo "$registry:$version and :latest: the index sha256:$index, the archive's"
}
proof "the push" -- pushed
in_registry() { platform_image "docker://$registry:$version" "$@"; }
each_target image target_proof "the registry's image for" image in_registry

# The README's block, as a user pastes it, in tmux: each number is typed
# once the prompt is on screen, and the screen must then show the README's
# own dialogue.  The block is the one after the README's line that names
# the policy, with the placeholders of the release address and the
# registry replaced.
readme_block=$(doc_block_for "$url" "$root/README.md" '## In a container' | sed "s|$(placeholder NUMECHO_REGISTRY)|$registry|g")
dialogue=$("$root/tools/doc_block.sh" "$root/README.md" 'greets the person at the terminal' | sed 1d)
pane() { tmux -S "$tmux_socket" capture-pane -p -t check | sed '/^$/d'; }
# pane_prompts N: until the screen shows N prompts, the last one waiting.
pane_prompts() {
  local screen
  for _ in $(seq 1500); do
    screen=$(pane)
    [ "$(grep -c '^C:' <<<"$screen")" -ne "$1" ] || [ "$(tail -n 1 <<<"$screen")" != C: ] || return 0
    [ ! -e "$work/block.status" ] || break
    sleep 0.2
  done
  printf '%s\n' "$screen" >&2
  fail "the screen does not show prompt $1, waiting"
}
readme_block() {
  local n=0 number screen
  printf '%s\n' "$readme_block" >"$work/block.sh"
  printf 'set -g remain-on-exit on\n' >"$work/tmux.conf"
  trap 'tmux -S "$tmux_socket" kill-server 2>/dev/null || true' EXIT
  tmux -S "$tmux_socket" -f "$work/tmux.conf" new-session -d -s check -x 120 -y 60 \
    "bash -e $work/block.sh; echo \$? >$work/block.status"
  while read -r number; do
    n=$((n + 1))
    pane_prompts "$n"
    tmux -S "$tmux_socket" send-keys -t check -l -- "$number"
    tmux -S "$tmux_socket" send-keys -t check Enter
  done < <(sed -n 's/^C:\(-\{0,1\}[0-9][0-9]*\)$/\1/p' <<<"$dialogue")
  for _ in $(seq 300); do [ -e "$work/block.status" ] && break; sleep 0.2; done
  screen=$(pane)
  [ "$(cat "$work/block.status" 2>/dev/null)" = 0 ] || { printf '%s\n' "$screen" >&2; fail "the block did not end with status 0"; }
  # podman's own lines come first, then the dialogue, and the pane's note
  # that the shell ended.
  screen=$(sed -n '/^Frib/,/Yo die\.$/p' <<<"$screen")
  [ "$screen" = "$dialogue" ] || { diff <(printf '%s\n' "$dialogue") <(printf '%s\n' "$screen") >&2; fail "the screen does not show the README's dialogue"; }
  printf '%s\n' "$readme_block" | sed 's/^/  $ /'
  printf '%s\n' "$screen" | sed 's/^/  /'
}
proof "the README's container block, on a terminal" after "the push" -- readme_block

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
proof "a 0 on a pipe" after "the README's container block, on a terminal" -- piped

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
  local began ms status
  # The proof's own server, for pane and for the trap, which runs once
  # this function's locals are gone.
  tmux_socket=$work/tmux-ctrl-c
  podman pull --quiet "$registry:$version" >/dev/null
  printf 'set -g remain-on-exit on\n' >"$work/tmux-ctrl-c.conf"
  trap 'tmux -S "$tmux_socket" kill-server 2>/dev/null || true' EXIT
  tmux -S "$tmux_socket" -f "$work/tmux-ctrl-c.conf" new-session -d -s check -x 120 -y 30 \
    "podman run --rm -it --name ctrl-c $registry:$version; echo \$? >$work/ctrl-c.status"
  for _ in $(seq 300); do
    if [ "$(pane | tail -n 1)" = C: ] || [ -e "$work/ctrl-c.status" ]; then break; fi
    sleep 0.2
  done
  [ "$(pane | tail -n 1)" = C: ] || { pane >&2; fail "podman run --rm -it: the screen does not show C:, waiting"; }
  began=$(date +%s%N)
  tmux -S "$tmux_socket" send-keys -t check C-c
  for _ in $(seq 50); do [ ! -e "$work/ctrl-c.status" ] || break; sleep 0.2; done
  ms=$(millis_since "$began")
  [ -e "$work/ctrl-c.status" ] || { pane >&2; fail "Ctrl-C at C: left the container running for $ms ms"; }
  status=$(cat "$work/ctrl-c.status")
  [ "$status" = 130 ] || { pane >&2; fail "Ctrl-C at C: podman run --rm -it ended with status $status, not 130"; }
  if podman container exists ctrl-c; then fail "Ctrl-C at C: the container is still there"; fi
  echo "podman run --rm -it $registry:$version: Ctrl-C at C: ended it in $ms ms, podman's status $status, the container removed"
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

# refused_because LABEL WANT COMMAND...: COMMAND refused (lib.sh), and
# saying WANT, in a log of its own, since proofs side by side refuse
# things at once; the line that says it is shown.
refused_because() {
  local label=$1 want=$2 log refusal said
  shift 2
  log=$(mktemp "$work/refused.XXXXXX")
  refusal=$(refused "$label" "$log" "$@")
  said=$(grep -F -- "$want" "$log") || { cat "$log" >&2; fail "$label: refused, but not because $want"; }
  refusal=${refusal#"$label: refused, status "}
  echo "$label: refused, status ${refusal%%:*}: ${said:0:400}"
}
# The README's policy, with the signatures looked up in a store of the
# check's own, served on a port of its own, and images stored apart.
other=http://127.0.0.1:$(free_port)/download
mkdir -p "$work/other/download/image"
serve_folder "$work/other" "$other/image/"
other_store() {
  local digest
  mkdir -p "$work/home-other/.config/containers/registries.d" "$work/other/download/image/sigstore"
  cp "$HOME/.config/containers/policy.json" "$work/home-other/.config/containers/"
  printf 'docker:\n  %s:\n    lookaside: %s/image/sigstore\n' "$registry" "$other" >"$work/home-other/.config/containers/registries.d/numecho.yaml"
  sed "s|$work/storage|$work/storage-other|" "$CONTAINERS_STORAGE_CONF" >"$work/storage-other.conf"
  export HOME=$work/home-other CONTAINERS_STORAGE_CONF=$work/storage-other.conf
  # Another key's signatures, made by skopeo, of each digest for each tag.
  export GNUPGHOME=$work/gnupg-other
  mkdir -m 700 "$GNUPGHOME"
  gpg --batch --quiet --passphrase '' --pinentry-mode loopback --quick-gen-key 'Someone Else <else@example.org>' ed25519 sign 1y 2>/dev/null
  gpg --batch --quiet --check-trustdb 2>/dev/null
  for digest in "$out"/image/sigstore/numecho@*; do
    digest=${digest##*@sha256=}
    mkdir "$work/other/download/image/sigstore/numecho@sha256=$digest"
    skopeo standalone-sign -o "$work/other/download/image/sigstore/numecho@sha256=$digest/signature-1" \
      "$work/blobs/blobs/sha256/$digest" "$registry:$version" "$(key_fingerprint)"
  done
  refused_because "a pull signed by another key" "Source image rejected: Invalid GPG signature" podman pull "$registry:$version"
  rm -r "$work/other/download/image/sigstore"
  refused_because "a pull with no signature" 'A signature was required, but no signature exists' podman pull "$registry:$version"
}
proof "the policy refuses other signatures and none" after "the image's signatures" "a 0 on a pipe" -- other_store

unreachable() {
  refused_because "a push to a registry that is not there" 'connection refused' \
    env NUMECHO_REGISTRY="127.0.0.1:$(free_port)/numecho" bash -c "cd '$root' && $push_command"
}
proof "the push needs its registry" -- unreachable

# Last, since it replaces the tag: the amd64 image, made to run as root, in
# the place of the release's; the README's policy refuses it.
proofs_wait_all
replaced() {
  local layout=$work/replaced manifest config new size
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
  skopeo copy --quiet "oci:$layout:replaced" "docker://$registry:$version"
  [ "$(skopeo inspect --config "docker://$registry:$version" | json 'd["config"]["User"]')" = 0:0 ] || fail "the tag was not replaced"
  podman rmi --all --force >/dev/null
  refused_because "a pull of an image put in the tag's place" 'A signature was required, but no signature exists' podman pull "$registry:$version"
}
proof "the policy refuses an image in the tag's place" after "the image's signatures" "the README's container block, on a terminal" -- replaced
proofs_end
