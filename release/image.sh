#!/usr/bin/env bash
# The container image, made, signed and pushed here; release/check-image.sh
# checks it as users meet it.
#
#   image_make OUT               (release/run.sh sources this file)
#     OUT/numecho-VERSION-oci.tar  an OCI image layout archive: one image
#                                  index, tagged VERSION, over one image for
#                                  each row of packaging/targets with an
#                                  image platform, each holding that
#                                  target's static binary, the very bytes of
#                                  its tarball, and the licence, and nothing
#                                  else; run as nobody, by number.  Beside
#                                  it, for the tools that take an image and
#                                  not an index, docker load's manifest.json
#                                  and a layout of each platform's image
#                                  alone (image_beside_index)
#     OUT/image/                   with the release key: the signatures of
#                                  the index for the registry's VERSION and
#                                  latest tags, laid out as the lookaside
#                                  store that podman and skopeo read them
#                                  from, and numecho.yaml, a drop-in for
#                                  registries.d, which names where that
#                                  store is published; the key that a
#                                  user's policy requires is
#                                  apt/numecho-archive-keyring.gpg, which
#                                  the README's block checks by its
#                                  fingerprint and adds to the policy in
#                                  force
#   release/image.sh push OUT    the archive to NUMECHO_REGISTRY, as VERSION
#                                and latest, by skopeo, digests unchanged
#
# Each platform's image is built by buildah from packaging/image/Containerfile
# and that target's tarball, as anyone who builds it for themselves would,
# at the release's time: buildah writes no other time and nothing of the
# folder or the machine into it, so that its image is the same bytes from
# run to run.  The index, the layout and the archive around those images
# are written here, a short JSON document or a sorted tar each, since the
# archive that buildah writes carries the time it was written.
#
# The registry holds the image and the publisher's download site the
# signatures, beside apt/ and rpm/: a registry such as Debian's keeps no
# simple signatures itself.

# image_buildah ARGUMENTS...: buildah with settings and storage of the
# release's own, in $work.  buildah keeps state in /run and a cache in
# /var/lib/containers whatever its settings say, so each call runs in a
# mount namespace of its own with a fresh tmpfs on those two parents; the
# network backend's lock, which a build takes even with no network, is in
# the release's network_config_dir, not /etc/cni/net.d: nothing on the
# machine changes.  Every mount is -n, since mount records its options in
# /run/mount otherwise, the machine's own /run even from a namespace of
# its own.
image_buildah() {
  HOME=$work/buildah/home TMPDIR=$work/buildah/tmp CONTAINERS_CONF=$work/buildah/containers.conf \
    CONTAINERS_STORAGE_CONF=$work/buildah/storage.conf CONTAINERS_REGISTRIES_CONF=$work/buildah/registries.conf \
    unshare --mount --propagation private -- sh -c \
    'mount -n -t tmpfs -o mode=755 tmpfs /run && mount -n -t tmpfs -o mode=755 tmpfs /var/lib && exec buildah "$@"' buildah "$@"
}
image_buildah_setup() {
  mkdir -p "$work/buildah/home" "$work/buildah/tmp"
  printf '[containers]\nnetns = "none"\n[network]\nnetwork_config_dir = "%s"\n[engine]\nruntime = "runc"\ncgroup_manager = "cgroupfs"\nevents_logger = "file"\nimage_copy_tmp_dir = "%s"\n' \
    "$work/buildah/networks" "$work/buildah/tmp" >"$work/buildah/containers.conf"
  printf '[storage]\ndriver = "vfs"\ngraphroot = "%s"\nrunroot = "%s"\n' "$work/buildah/storage" "$work/buildah/run" >"$work/buildah/storage.conf"
  : >"$work/buildah/registries.conf"
  printf '{"default": [{"type": "insecureAcceptAnything"}]}\n' >"$work/buildah/policy.json"
}

# shellcheck disable=SC2154 # out, src, name: release/run.sh's
# image_platform: the image of each_target's row, built by buildah from
# the Containerfile and the row's tarball alone; its blobs moved into the
# layout, its index entry appended to $image_dir/manifests and its tag's
# to $image_dir/refs.
image_platform() {
  local arch=${target[name]} platform=${target[image]} context=$work/image-${target[name]} layout=$work/image-${target[name]}.oci manifest platform_json os cpu variant blob
  IFS=/ read -r os cpu variant <<<"$platform"
  rm -rf "$context" "$layout" && mkdir -p "$context"
  cp "$out/$name-linux-$arch.tar.gz" "$context/"
  image_buildah build --quiet --timestamp "$SOURCE_DATE_EPOCH" --platform "$platform" --identity-label=false \
    --build-arg VERSION="$version" --build-arg TARGET="$arch" "${image_label_args[@]}" \
    -f "$src/packaging/image/Containerfile" -t "localhost/numecho-release:$arch" "$context" >"$work/buildah-$arch.log" 2>&1 ||
    { cat "$work/buildah-$arch.log" >&2; fail "buildah did not build the image of $arch"; }
  image_buildah push --quiet --signature-policy "$work/buildah/policy.json" "localhost/numecho-release:$arch" "oci:$layout:image" \
    >>"$work/buildah-$arch.log" 2>&1 || { cat "$work/buildah-$arch.log" >&2; fail "buildah did not write the image of $arch"; }
  image_buildah rmi "localhost/numecho-release:$arch" >/dev/null
  image_without_empty_annotations "$layout"
  for blob in "$layout"/blobs/sha256/*; do mv "$blob" "$image_dir/blobs/sha256/"; done
  manifest=$(json_manifest <"$layout/index.json")
  platform_json="\"architecture\":\"$cpu\",\"os\":\"$os\"${variant:+,\"variant\":\"$variant\"}"
  printf '%s\n' "${manifest%\}},\"platform\":{$platform_json}}" >>"$image_dir/manifests"
  printf '%s\n' "${manifest%\}},\"platform\":{$platform_json},\"annotations\":{\"org.opencontainers.image.ref.name\":\"$version-${platform//\//-}\"}}" >>"$image_dir/refs"
  image_digest "$manifest" >>"$work/image-digests"
  rm -rf "$context" "$layout"
}
# image_without_empty_annotations LAYOUT: the one manifest of LAYOUT, as
# buildah wrote it, without the annotations whose value is empty, its blob
# and index entry replaced.  buildah names a build's base image, and
# FROM scratch names none: it writes base.name and base.digest empty,
# where the annotation rules leave out what does not apply.
image_without_empty_annotations() {
  python3 - "$1" <<'PY'
import hashlib, json, os, sys
layout = sys.argv[1]
index = json.load(open(os.path.join(layout, "index.json")))
[entry] = index["manifests"]
old = os.path.join(layout, "blobs", "sha256", entry["digest"].split(":")[1])
manifest = json.load(open(old))
manifest["annotations"] = {k: v for k, v in manifest.get("annotations", {}).items() if v != ""}
if not manifest["annotations"]:
    del manifest["annotations"]
data = json.dumps(manifest, separators=(",", ":")).encode()
digest = hashlib.sha256(data).hexdigest()
os.remove(old)
with open(os.path.join(layout, "blobs", "sha256", digest), "wb") as f:
    f.write(data)
entry.update(digest="sha256:" + digest, size=len(data))
with open(os.path.join(layout, "index.json"), "w") as f:
    json.dump(index, f, separators=(",", ":"))
PY
}
# json_manifest: the descriptor, as JSON, of the one manifest in the
# index.json on standard input, as this file writes one: media type,
# digest and size, in that order, and nothing else.
json_manifest() {
  python3 -c 'import json, sys; [m] = json.load(sys.stdin)["manifests"]; print(json.dumps({k: m[k] for k in ("mediaType", "digest", "size")}, separators=(",", ":")))'
}

# image_beside_index REFS: what the tools that cannot read an index of
# platforms take instead, in $image_dir, from REFS, each platform's
# descriptor, one a line, with its platform and its name,
# VERSION-OS-CPU[-VARIANT], the registry's tags' form:
#   manifest.json              docker load's manifest of a docker save
#                              archive, as docker save writes it beside an
#                              OCI layout: every platform's image, tagged
#                              REGISTRY:VERSION-OS-CPU[-VARIANT], since the
#                              engine that reads it takes each image it
#                              lists, and cannot choose the machine's
#   platforms/OS-CPU[-VARIANT]  an OCI layout of that platform's image
#                              alone, named VERSION, for umoci and the
#                              tools that take an image and not an index
#                              (given the index, they find six images and
#                              refuse to choose); its blobs are hard links
#                              to the archive's, so the archive holds each
#                              once
image_beside_index() {
  python3 - "$image_dir" "$registry" "$version" "$1" <<'PY'
import json, os, sys
layout, registry, version, refs = sys.argv[1:]
def blob(digest):
    return os.path.join(layout, "blobs", "sha256", digest.split(":")[1])
def write(path, document):
    with open(path, "w") as f:
        f.write(json.dumps(document, separators=(",", ":")))
docker = []
for line in open(refs):
    ref = json.loads(line)
    tag = ref["annotations"]["org.opencontainers.image.ref.name"]
    manifest = json.load(open(blob(ref["digest"])))
    digests = [ref["digest"], manifest["config"]["digest"]] + [l["digest"] for l in manifest["layers"]]
    docker.append({"Config": "blobs/sha256/" + digests[1].split(":")[1], "RepoTags": [registry + ":" + tag],
                   "Layers": ["blobs/sha256/" + d.split(":")[1] for d in digests[2:]]})
    platform = os.path.join(layout, "platforms", tag[len(version) + 1:])
    os.makedirs(os.path.join(platform, "blobs", "sha256"))
    for digest in digests:
        os.link(blob(digest), os.path.join(platform, "blobs", "sha256", digest.split(":")[1]))
    write(os.path.join(platform, "oci-layout"), {"imageLayoutVersion": "1.0.0"})
    descriptor = {k: ref[k] for k in ("mediaType", "digest", "size")}
    descriptor["annotations"] = {"org.opencontainers.image.ref.name": version}
    write(os.path.join(platform, "index.json"), {"schemaVersion": 2, "mediaType": "application/vnd.oci.image.index.v1+json", "manifests": [descriptor]})
write(os.path.join(layout, "manifest.json"), docker)
PY
}

# image_tar ARCHIVE FOLDER MEMBER...: the MEMBERs of FOLDER as ARCHIVE, in
# bytes that depend on nothing but their names and contents: sorted,
# owned by root, at the changelog's time, with pax headers named without
# the process ID that tar would put in them.
image_tar() {
  local archive=$1 folder=$2
  shift 2
  tar --sort=name --format=posix --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
    --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner -C "$folder" -cf "$archive" "$@"
}

# image_blob MEDIATYPE FILE: FILE moved into the layout's blobs, by its
# digest; its descriptor, as JSON.
image_blob() {
  local digest size
  digest=$(sha256sum <"$2" | cut -d' ' -f1)
  size=$(stat -c %s "$2")
  mv "$2" "$image_dir/blobs/sha256/$digest"
  printf '{"mediaType":"%s","digest":"sha256:%s","size":%s}' "$1" "$digest" "$size"
}

# image_digest DESCRIPTOR: its digest.
image_digest() {
  local digest=${1#*\"digest\":\"}
  printf '%s\n' "${digest%%\"*}"
}

# image_signature REFERENCE DIGEST FILE: the simple signature of DIGEST for
# REFERENCE, made with the release key at the release's time, so that it is
# the same bytes from run to run.
image_signature() {
  printf '{"critical":{"identity":{"docker-reference":"%s"},"image":{"docker-manifest-digest":"%s"},"type":"atomic container signature"},"optional":{"creator":"numecho release/image.sh","timestamp":%s}}' \
    "$1" "$2" "$SOURCE_DATE_EPOCH" | sign --sign --compress-level 0 -o "$3"
}

# image_make: the archive and, with the release key, image/, in $out, from
# the static tarballs there and the source in $src, for $registry; the
# rest of release/run.sh's names as it sets them, $commit among them, the
# commit released.
# shellcheck disable=SC2154 # release/run.sh's
image_make() {
  local licenses description index digest store path label labels=()
  # The licence as the source's REUSE data names it, one file a licence.
  licenses=$(cd "$src/LICENSES" && ls -- *.txt)
  licenses=${licenses//.txt/}
  licenses=${licenses//$'\n'/ AND }
  # The project's own words, as CMake's project() gives them.
  description=$(sed -n 's/^ *DESCRIPTION "\([^"\\]*\)"$/\1/p' "$src/CMakeLists.txt")
  [ -n "$description" ] || fail "CMakeLists.txt's project() gives no DESCRIPTION"
  # Sorted, as buildah writes them; the documentation is the home page,
  # where the static tarballs' README sends its readers for more, since
  # the release address holds the files and no page to read.
  # The source is the repository that git clones, the revision being its
  # commit; the authors, the maintainer who answers for the packages.
  # There is no vendor: no setting names an organisation apart from the
  # maintainer.
  labels=("authors=$maintainer" "created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)" "description=$description"
    "documentation=$homepage" "licenses=$licenses" "revision=$commit" "source=$git_url"
    "title=numecho" "url=$homepage" "version=$version")
  image_label_args=()
  image_labels=
  for label in "${labels[@]}"; do
    image_label_args+=(--label "org.opencontainers.image.$label" --annotation "org.opencontainers.image.$label")
    image_labels+="${image_labels:+,}\"org.opencontainers.image.${label%%=*}\":\"${label#*=}\""
  done
  image_labels="{$image_labels}"
  image_dir=$work/oci
  rm -rf "$image_dir" && mkdir -p "$image_dir/blobs/sha256"
  : >"$image_dir/manifests"
  : >"$image_dir/refs"
  : >"$work/image-digests"
  image_buildah_setup
  each_target image image_platform
  printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[%s],"annotations":%s}' \
    "$(paste -sd, "$image_dir/manifests")" "$image_labels" >"$image_dir/index"
  index=$(image_blob application/vnd.oci.image.index.v1+json "$image_dir/index")
  # The layout's own index names one image, the index, as VERSION: podman
  # load takes an archive of one image and no other (it refuses a second
  # name beside it), and picks the machine's platform from the index, as
  # skopeo does.  It names it REGISTRY:VERSION too, in containerd's own
  # annotation, which podman load, containerd and docker's containerd
  # store take as the image's name; without it, podman would name the
  # image after the tag alone.
  printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[%s]}' \
    "${index%\}},\"annotations\":{\"io.containerd.image.name\":\"$registry:$version\",\"org.opencontainers.image.ref.name\":\"$version\"}}" >"$image_dir/index.json"
  image_beside_index "$image_dir/refs"
  rm "$image_dir/manifests" "$image_dir/refs"
  printf '{"imageLayoutVersion":"1.0.0"}' >"$image_dir/oci-layout"
  chmod -R u=rwX,go=rX "$image_dir"
  image_tar "$out/$name-oci.tar" "$image_dir" oci-layout index.json manifest.json blobs platforms
  rm -rf "$image_dir"
  [ -n "$key" ] || return 0
  # The lookaside store: REPOSITORY@sha256=DIGEST/signature-N, REPOSITORY
  # being the registry's path without its host.  A pull of one platform
  # asks for the signature of that platform's image, and a copy of all for
  # the index's too, so each has one for either tag.
  image_digest "$index" >>"$work/image-digests"
  path=${registry#*/}
  while read -r digest; do
    store=$out/image/sigstore/$path@${digest/:/=}
    mkdir -p "$store"
    image_signature "$registry:$version" "$digest" "$store/signature-1"
    image_signature "$registry:latest" "$digest" "$store/signature-2"
  done <"$work/image-digests"
  printf 'docker:\n  %s:\n    lookaside: %s/image/sigstore\n' "$registry" "$repo_url" >"$out/image/numecho.yaml"
}

# image_skopeo ARGUMENTS...: skopeo, which as root keeps a cache of the
# blobs it has copied in /var/lib/containers/cache whatever its settings
# say, in a mount namespace of its own with a fresh tmpfs on /var/lib,
# where it reads nothing: nothing on the machine changes.  /run stays the
# machine's, for the credentials that skopeo login keeps there.  Another
# user's skopeo keeps its cache in that user's home.
image_skopeo() {
  if [ "$(id -u)" != 0 ]; then skopeo "$@"; return; fi
  unshare --mount --propagation private -- sh -c 'mount -n -t tmpfs -o mode=755 tmpfs /var/lib && exec skopeo "$@"' skopeo "$@"
}

# image_push OUT: the archive in OUT, a release's, to the registry, under
# both tags; the signatures are published with the release's files.
image_push() {
  local out=$1 registry version tag options=()
  version=$(release_version)
  [ -f "$out/numecho-$version-oci.tar" ] || fail "$out holds no numecho-$version-oci.tar: give the folder of a release"
  registry=$(setting NUMECHO_REGISTRY)
  # As podman does, which this skopeo (1.9) does not by itself.
  [ -z "${CONTAINERS_REGISTRIES_CONF:-}" ] || options=(--registries-conf "$CONTAINERS_REGISTRIES_CONF")
  for tag in "$version" latest; do
    image_skopeo "${options[@]}" copy --quiet --all --preserve-digests "oci-archive:$out/numecho-$version-oci.tar:$version" "docker://$registry:$tag" ||
      fail "the push of numecho:$tag to $registry failed"
    echo "pushed $registry:$tag"
  done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  . "$(dirname "$0")/lib.sh"
  if [ $# -ne 2 ] || [ "$1" != push ]; then echo "usage: release/image.sh push OUT" >&2; exit 2; fi
  image_push "$2"
fi
